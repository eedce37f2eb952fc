ALTER TABLE bsp_image DROP COLUMN interrupted;
