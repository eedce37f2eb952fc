DROP INDEX IF EXISTS bsp_image_unique_name;
DROP TABLE IF EXISTS bsp_image;
