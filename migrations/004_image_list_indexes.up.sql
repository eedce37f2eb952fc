-- The dashboard reads one small page of image records every 3 s, with a count of
-- all matching records, optionally filtered by source and result and sorted by one
-- column. Without indexes every such read scans the whole table.
-- Counting uses the smallest index; filters use source/result; each sortable
-- column has its own index, so ORDER BY ... LIMIT stops after a page. The first
-- one also covers the five searched columns, so a keyword count scans it instead
-- of the table.
CREATE INDEX IF NOT EXISTS bsp_image_search ON bsp_image (platform, chipset, boardname, system, distro);
CREATE INDEX IF NOT EXISTS bsp_image_source_result ON bsp_image (source, result);
CREATE INDEX IF NOT EXISTS bsp_image_result ON bsp_image (result);
CREATE INDEX IF NOT EXISTS bsp_image_chipset ON bsp_image (chipset);
CREATE INDEX IF NOT EXISTS bsp_image_boardname ON bsp_image (boardname);
CREATE INDEX IF NOT EXISTS bsp_image_system ON bsp_image (system);
CREATE INDEX IF NOT EXISTS bsp_image_memory ON bsp_image (memory);
CREATE INDEX IF NOT EXISTS bsp_image_storage ON bsp_image (storage);
CREATE INDEX IF NOT EXISTS bsp_image_progress ON bsp_image (progress);
