-- The dashboard counts the matching records with every poll of its table. A
-- count(*) walks a whole index, which at a million records no longer fits the
-- page cache; the number of records per source and result is kept here instead,
-- up to date in the same transaction as every change. A NULL source or result
-- is kept as an empty blob, which no filter's text value equals, as NULL equals
-- none.
CREATE TABLE IF NOT EXISTS bsp_image_tally (
    source BLOB NOT NULL,
    result BLOB NOT NULL,
    n      INTEGER NOT NULL,
    PRIMARY KEY (source, result)
) WITHOUT ROWID;
DELETE FROM bsp_image_tally;
INSERT INTO bsp_image_tally (source, result, n)
    SELECT coalesce(source, x''), coalesce(result, x''), count(*) FROM bsp_image GROUP BY 1, 2;
CREATE TRIGGER IF NOT EXISTS bsp_image_tally_insert AFTER INSERT ON bsp_image BEGIN
    INSERT INTO bsp_image_tally (source, result, n) VALUES (coalesce(new.source, x''), coalesce(new.result, x''), 1)
        ON CONFLICT (source, result) DO UPDATE SET n = n + 1;
END;
CREATE TRIGGER IF NOT EXISTS bsp_image_tally_delete AFTER DELETE ON bsp_image BEGIN
    UPDATE bsp_image_tally SET n = n - 1
        WHERE source = coalesce(old.source, x'') AND result = coalesce(old.result, x'');
END;
CREATE TRIGGER IF NOT EXISTS bsp_image_tally_update AFTER UPDATE OF source, result ON bsp_image
    WHEN old.source IS NOT new.source OR old.result IS NOT new.result BEGIN
    UPDATE bsp_image_tally SET n = n - 1
        WHERE source = coalesce(old.source, x'') AND result = coalesce(old.result, x'');
    INSERT INTO bsp_image_tally (source, result, n) VALUES (coalesce(new.source, x''), coalesce(new.result, x''), 1)
        ON CONFLICT (source, result) DO UPDATE SET n = n + 1;
END;
