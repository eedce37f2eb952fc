DROP TRIGGER IF EXISTS bsp_image_blocks_update;
DROP TRIGGER IF EXISTS bsp_image_blocks_delete;
DROP TRIGGER IF EXISTS bsp_image_blocks_insert;
DROP TABLE IF EXISTS bsp_image_blocks;
DROP TRIGGER IF EXISTS bsp_image_grams_update;
DROP TRIGGER IF EXISTS bsp_image_grams_delete;
DROP TRIGGER IF EXISTS bsp_image_grams_insert;
DROP TABLE IF EXISTS bsp_image_grams;
