DROP TRIGGER IF EXISTS bsp_image_tally_update;
DROP TRIGGER IF EXISTS bsp_image_tally_delete;
DROP TRIGGER IF EXISTS bsp_image_tally_insert;
DROP TABLE IF EXISTS bsp_image_tally;
