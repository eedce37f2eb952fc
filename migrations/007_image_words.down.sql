DROP TRIGGER IF EXISTS bsp_image_words_update;
DROP TRIGGER IF EXISTS bsp_image_words_delete;
DROP TRIGGER IF EXISTS bsp_image_words_insert;
DROP TABLE IF EXISTS bsp_image_words;
DROP INDEX IF EXISTS bsp_image_key_filters;
