DROP TRIGGER IF EXISTS bsp_image_words_update;
DROP TRIGGER IF EXISTS bsp_image_words_delete;
DROP TRIGGER IF EXISTS bsp_image_words_insert;
DROP TABLE IF EXISTS bsp_image_words;
-- The word index as it was before: without the tags.
CREATE VIRTUAL TABLE IF NOT EXISTS bsp_image_words USING fts5 (
    platform, chipset, boardname, system, distro,
    content = '', tokenize = 'trigram case_sensitive 1'
);
INSERT INTO bsp_image_words (rowid, platform, chipset, boardname, system, distro)
    SELECT iid, lower(platform), lower(chipset), lower(boardname), lower(system), lower(distro) FROM bsp_image;
CREATE TRIGGER IF NOT EXISTS bsp_image_words_insert AFTER INSERT ON bsp_image BEGIN
    INSERT INTO bsp_image_words (rowid, platform, chipset, boardname, system, distro)
        VALUES (new.iid, lower(new.platform), lower(new.chipset), lower(new.boardname), lower(new.system),
                lower(new.distro));
END;
CREATE TRIGGER IF NOT EXISTS bsp_image_words_delete AFTER DELETE ON bsp_image BEGIN
    INSERT INTO bsp_image_words (bsp_image_words, rowid, platform, chipset, boardname, system, distro)
        VALUES ('delete', old.iid, lower(old.platform), lower(old.chipset), lower(old.boardname), lower(old.system),
                lower(old.distro));
END;
CREATE TRIGGER IF NOT EXISTS bsp_image_words_update AFTER UPDATE OF iid, platform, chipset, boardname, system, distro
    ON bsp_image
    WHEN old.iid IS NOT new.iid OR old.platform IS NOT new.platform OR old.chipset IS NOT new.chipset
        OR old.boardname IS NOT new.boardname OR old.system IS NOT new.system OR old.distro IS NOT new.distro BEGIN
    INSERT INTO bsp_image_words (bsp_image_words, rowid, platform, chipset, boardname, system, distro)
        VALUES ('delete', old.iid, lower(old.platform), lower(old.chipset), lower(old.boardname), lower(old.system),
                lower(old.distro));
    INSERT INTO bsp_image_words (rowid, platform, chipset, boardname, system, distro)
        VALUES (new.iid, lower(new.platform), lower(new.chipset), lower(new.boardname), lower(new.system),
                lower(new.distro));
END;
DROP TRIGGER IF EXISTS bsp_image_blocks_update;
DROP TRIGGER IF EXISTS bsp_image_blocks_delete;
DROP TRIGGER IF EXISTS bsp_image_blocks_insert;
DROP TABLE IF EXISTS bsp_image_blocks;
DROP TRIGGER IF EXISTS bsp_image_grams_update;
DROP TRIGGER IF EXISTS bsp_image_grams_delete;
DROP TRIGGER IF EXISTS bsp_image_grams_insert;
DROP TABLE IF EXISTS bsp_image_grams;
