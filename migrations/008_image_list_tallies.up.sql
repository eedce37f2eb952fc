-- A keyword of one or two characters is shorter than a trigram, so the word
-- index cannot find it, and its count read every row. Such keywords match most
-- records, so a page fills after a few rows; the count is what cost. This tally
-- keeps, per source and result, how many records hold each string of one or two
-- characters in any of the five searched columns (lowered as LIKE folds: ASCII
-- only), so such a count is the sum of a few rows. A record counts once per
-- string, however often and in however many columns it holds it. NULL source or
-- result is kept as an empty blob, as in bsp_image_tally.
CREATE TABLE IF NOT EXISTS bsp_image_grams (
    gram   TEXT NOT NULL,
    source BLOB NOT NULL,
    result BLOB NOT NULL,
    n      INTEGER NOT NULL,
    PRIMARY KEY (gram, source, result)
) WITHOUT ROWID;
DELETE FROM bsp_image_grams;
-- The records there already: each string is counted where it first occurs in
-- its record (its first place in the first column that holds it), which needs
-- no set of strings per record. json_each over a list of length(v) + 1 zeros
-- gives the places 0 .. length(v) in v (triggers allow no recursive query).
INSERT INTO bsp_image_grams (gram, source, result, n)
WITH base AS (
    SELECT coalesce(source, x'') AS s, coalesce(result, x'') AS r, coalesce(lower(platform), '') AS v1,
           coalesce(lower(chipset), '') AS v2, coalesce(lower(boardname), '') AS v3,
           coalesce(lower(system), '') AS v4, coalesce(lower(distro), '') AS v5
      FROM bsp_image),
cols AS (
    SELECT 1 AS k, v1 AS v, * FROM base UNION ALL SELECT 2, v2, * FROM base UNION ALL SELECT 3, v3, * FROM base
    UNION ALL SELECT 4, v4, * FROM base UNION ALL SELECT 5, v5, * FROM base),
grams AS (
    SELECT substr(v, p.key + 1, w.n) AS g, p.key + 1 AS at, cols.*
      FROM cols, json_each('[' || replace(hex(zeroblob(length(v))), '00', '0,') || '0]') AS p,
           (SELECT 1 AS n UNION ALL SELECT 2) AS w
     WHERE p.key + w.n <= length(v))
SELECT g, s, r, 1 FROM grams
 WHERE instr(v, g) = at AND (k <= 1 OR instr(v1, g) = 0) AND (k <= 2 OR instr(v2, g) = 0)
   AND (k <= 3 OR instr(v3, g) = 0) AND (k <= 4 OR instr(v4, g) = 0)
    ON CONFLICT (gram, source, result) DO UPDATE SET n = n + 1;
CREATE TRIGGER IF NOT EXISTS bsp_image_grams_insert AFTER INSERT ON bsp_image BEGIN
    INSERT INTO bsp_image_grams (gram, source, result, n)
        SELECT DISTINCT substr(t.v, p.key + 1, w.n), coalesce(new.source, x''), coalesce(new.result, x''), 1
          FROM (SELECT coalesce(lower(new.platform), '') AS v UNION ALL SELECT coalesce(lower(new.chipset), '')
                UNION ALL SELECT coalesce(lower(new.boardname), '') UNION ALL SELECT coalesce(lower(new.system), '')
                UNION ALL SELECT coalesce(lower(new.distro), '')) AS t,
               json_each('[' || replace(hex(zeroblob(length(t.v))), '00', '0,') || '0]') AS p,
               (SELECT 1 AS n UNION ALL SELECT 2) AS w
         WHERE p.key + w.n <= length(t.v)
            ON CONFLICT (gram, source, result) DO UPDATE SET n = n + 1;
END;
CREATE TRIGGER IF NOT EXISTS bsp_image_grams_delete AFTER DELETE ON bsp_image BEGIN
    UPDATE bsp_image_grams SET n = n - 1
     WHERE source = coalesce(old.source, x'') AND result = coalesce(old.result, x'')
       AND gram IN (SELECT substr(t.v, p.key + 1, w.n)
                      FROM (SELECT coalesce(lower(old.platform), '') AS v UNION ALL SELECT coalesce(lower(old.chipset), '')
                            UNION ALL SELECT coalesce(lower(old.boardname), '')
                            UNION ALL SELECT coalesce(lower(old.system), '')
                            UNION ALL SELECT coalesce(lower(old.distro), '')) AS t,
                           json_each('[' || replace(hex(zeroblob(length(t.v))), '00', '0,') || '0]') AS p,
                           (SELECT 1 AS n UNION ALL SELECT 2) AS w
                     WHERE p.key + w.n <= length(t.v));
END;
CREATE TRIGGER IF NOT EXISTS bsp_image_grams_update AFTER UPDATE OF platform, chipset, boardname, system, distro, source,
    result ON bsp_image
    WHEN old.platform IS NOT new.platform OR old.chipset IS NOT new.chipset OR old.boardname IS NOT new.boardname
        OR old.system IS NOT new.system OR old.distro IS NOT new.distro OR old.source IS NOT new.source
        OR old.result IS NOT new.result BEGIN
    UPDATE bsp_image_grams SET n = n - 1
     WHERE source = coalesce(old.source, x'') AND result = coalesce(old.result, x'')
       AND gram IN (SELECT substr(t.v, p.key + 1, w.n)
                      FROM (SELECT coalesce(lower(old.platform), '') AS v UNION ALL SELECT coalesce(lower(old.chipset), '')
                            UNION ALL SELECT coalesce(lower(old.boardname), '')
                            UNION ALL SELECT coalesce(lower(old.system), '')
                            UNION ALL SELECT coalesce(lower(old.distro), '')) AS t,
                           json_each('[' || replace(hex(zeroblob(length(t.v))), '00', '0,') || '0]') AS p,
                           (SELECT 1 AS n UNION ALL SELECT 2) AS w
                     WHERE p.key + w.n <= length(t.v));
    INSERT INTO bsp_image_grams (gram, source, result, n)
        SELECT DISTINCT substr(t.v, p.key + 1, w.n), coalesce(new.source, x''), coalesce(new.result, x''), 1
          FROM (SELECT coalesce(lower(new.platform), '') AS v UNION ALL SELECT coalesce(lower(new.chipset), '')
                UNION ALL SELECT coalesce(lower(new.boardname), '') UNION ALL SELECT coalesce(lower(new.system), '')
                UNION ALL SELECT coalesce(lower(new.distro), '')) AS t,
               json_each('[' || replace(hex(zeroblob(length(t.v))), '00', '0,') || '0]') AS p,
               (SELECT 1 AS n UNION ALL SELECT 2) AS w
         WHERE p.key + w.n <= length(t.v)
            ON CONFLICT (gram, source, result) DO UPDATE SET n = n + 1;
END;
-- An unsorted page far into the list walked every row before it (OFFSET reads
-- them one by one). The records per block of 1024 keys (iid >> 10) say how
-- many rows come before each block, so such a page seeks to its block and
-- walks at most one block's rows.
CREATE TABLE IF NOT EXISTS bsp_image_blocks (
    block INTEGER PRIMARY KEY,
    n     INTEGER NOT NULL
);
DELETE FROM bsp_image_blocks;
INSERT INTO bsp_image_blocks (block, n) SELECT iid >> 10, count(*) FROM bsp_image GROUP BY 1;
CREATE TRIGGER IF NOT EXISTS bsp_image_blocks_insert AFTER INSERT ON bsp_image BEGIN
    INSERT INTO bsp_image_blocks (block, n) VALUES (new.iid >> 10, 1) ON CONFLICT (block) DO UPDATE SET n = n + 1;
END;
CREATE TRIGGER IF NOT EXISTS bsp_image_blocks_delete AFTER DELETE ON bsp_image BEGIN
    UPDATE bsp_image_blocks SET n = n - 1 WHERE block = old.iid >> 10;
END;
CREATE TRIGGER IF NOT EXISTS bsp_image_blocks_update AFTER UPDATE OF iid ON bsp_image
    WHEN old.iid >> 10 IS NOT new.iid >> 10 BEGIN
    UPDATE bsp_image_blocks SET n = n - 1 WHERE block = old.iid >> 10;
    INSERT INTO bsp_image_blocks (block, n) VALUES (new.iid >> 10, 1) ON CONFLICT (block) DO UPDATE SET n = n + 1;
END;
-- A keyword with the source or status filter read each match's filter values
-- from a separate index, one seek per match (35 of the 45 ms a common word
-- took at a million records). The word index now also holds each record's
-- source and result as tags in a column of their own, so such a filter is one
-- more phrase of the same full-text query: the program's own words as one
-- trigram each (a mark, a lower-case letter, the mark), any other text value as
-- the mark, hex(value), the mark. Upper-case hex digits never hold a mark or a
-- lower-case letter, so a tag's phrase is found only in the tag of exactly that
-- value; a value that is not text, or is empty, has no tag (and its filter
-- takes the separate index, as before).
DROP TRIGGER IF EXISTS bsp_image_words_update;
DROP TRIGGER IF EXISTS bsp_image_words_delete;
DROP TRIGGER IF EXISTS bsp_image_words_insert;
DROP TABLE IF EXISTS bsp_image_words;
CREATE VIRTUAL TABLE IF NOT EXISTS bsp_image_words USING fts5 (
    platform, chipset, boardname, system, distro, tags,
    content = '', tokenize = 'trigram case_sensitive 1'
);
INSERT INTO bsp_image_words (rowid, platform, chipset, boardname, system, distro, tags)
    SELECT iid, lower(platform), lower(chipset), lower(boardname), lower(system), lower(distro),
           CASE source WHEN 'build' THEN 'xbx' WHEN 'download' THEN 'xdx' ELSE
                    CASE WHEN typeof(source) = 'text' AND source <> '' THEN 'x' || hex(source) || 'x' ELSE '' END END
                    || ' ' || CASE result WHEN 'Idle' THEN 'yiy' WHEN 'Processing' THEN 'ypy' WHEN 'Failure' THEN 'yfy'
                    WHEN 'Success' THEN 'ysy' ELSE
                    CASE WHEN typeof(result) = 'text' AND result <> '' THEN 'y' || hex(result) || 'y' ELSE '' END END
      FROM bsp_image;
CREATE TRIGGER IF NOT EXISTS bsp_image_words_insert AFTER INSERT ON bsp_image BEGIN
    INSERT INTO bsp_image_words (rowid, platform, chipset, boardname, system, distro, tags)
        VALUES (new.iid, lower(new.platform), lower(new.chipset), lower(new.boardname), lower(new.system),
                lower(new.distro),
                CASE new.source WHEN 'build' THEN 'xbx' WHEN 'download' THEN 'xdx' ELSE
                    CASE WHEN typeof(new.source) = 'text' AND new.source <> '' THEN 'x' || hex(new.source) || 'x' ELSE '' END END
                    || ' ' || CASE new.result WHEN 'Idle' THEN 'yiy' WHEN 'Processing' THEN 'ypy' WHEN 'Failure' THEN 'yfy'
                    WHEN 'Success' THEN 'ysy' ELSE
                    CASE WHEN typeof(new.result) = 'text' AND new.result <> '' THEN 'y' || hex(new.result) || 'y' ELSE '' END END);
END;
CREATE TRIGGER IF NOT EXISTS bsp_image_words_delete AFTER DELETE ON bsp_image BEGIN
    INSERT INTO bsp_image_words (bsp_image_words, rowid, platform, chipset, boardname, system, distro, tags)
        VALUES ('delete', old.iid, lower(old.platform), lower(old.chipset), lower(old.boardname), lower(old.system),
                lower(old.distro),
                CASE old.source WHEN 'build' THEN 'xbx' WHEN 'download' THEN 'xdx' ELSE
                    CASE WHEN typeof(old.source) = 'text' AND old.source <> '' THEN 'x' || hex(old.source) || 'x' ELSE '' END END
                    || ' ' || CASE old.result WHEN 'Idle' THEN 'yiy' WHEN 'Processing' THEN 'ypy' WHEN 'Failure' THEN 'yfy'
                    WHEN 'Success' THEN 'ysy' ELSE
                    CASE WHEN typeof(old.result) = 'text' AND old.result <> '' THEN 'y' || hex(old.result) || 'y' ELSE '' END END);
END;
CREATE TRIGGER IF NOT EXISTS bsp_image_words_update AFTER UPDATE OF iid, platform, chipset, boardname, system, distro,
    source, result ON bsp_image
    WHEN old.iid IS NOT new.iid OR old.platform IS NOT new.platform OR old.chipset IS NOT new.chipset
        OR old.boardname IS NOT new.boardname OR old.system IS NOT new.system OR old.distro IS NOT new.distro
        OR old.source IS NOT new.source OR old.result IS NOT new.result BEGIN
    INSERT INTO bsp_image_words (bsp_image_words, rowid, platform, chipset, boardname, system, distro, tags)
        VALUES ('delete', old.iid, lower(old.platform), lower(old.chipset), lower(old.boardname), lower(old.system),
                lower(old.distro),
                CASE old.source WHEN 'build' THEN 'xbx' WHEN 'download' THEN 'xdx' ELSE
                    CASE WHEN typeof(old.source) = 'text' AND old.source <> '' THEN 'x' || hex(old.source) || 'x' ELSE '' END END
                    || ' ' || CASE old.result WHEN 'Idle' THEN 'yiy' WHEN 'Processing' THEN 'ypy' WHEN 'Failure' THEN 'yfy'
                    WHEN 'Success' THEN 'ysy' ELSE
                    CASE WHEN typeof(old.result) = 'text' AND old.result <> '' THEN 'y' || hex(old.result) || 'y' ELSE '' END END);
    INSERT INTO bsp_image_words (rowid, platform, chipset, boardname, system, distro, tags)
        VALUES (new.iid, lower(new.platform), lower(new.chipset), lower(new.boardname), lower(new.system),
                lower(new.distro),
                CASE new.source WHEN 'build' THEN 'xbx' WHEN 'download' THEN 'xdx' ELSE
                    CASE WHEN typeof(new.source) = 'text' AND new.source <> '' THEN 'x' || hex(new.source) || 'x' ELSE '' END END
                    || ' ' || CASE new.result WHEN 'Idle' THEN 'yiy' WHEN 'Processing' THEN 'ypy' WHEN 'Failure' THEN 'yfy'
                    WHEN 'Success' THEN 'ysy' ELSE
                    CASE WHEN typeof(new.result) = 'text' AND new.result <> '' THEN 'y' || hex(new.result) || 'y' ELSE '' END END);
END;
