DROP INDEX IF EXISTS user_notification_read_time;
DROP INDEX IF EXISTS user_notification_unique_name;
DROP TABLE IF EXISTS user_notification;
