/* The new columns duration and xmltype stay NULL in the old rows. The XML that version 2 kept for
   an item of no database is carried over: without it such a row would hold neither an item nor
   its XML and the whole hour would no longer load. */
CREATE TABLE playlist2 (
  station INT NOT NULL REFERENCES stations,
  slot DATETIME,
  pos INT,
  item INT REFERENCES items,
  duration REAL DEFAULT NULL,
  xmltype VARCHAR DEFAULT NULL,
  xmldata TEXT DEFAULT NULL,
  PRIMARY KEY (station, slot, pos)
);
INSERT INTO playlist2 (station, slot, pos, item, xmldata)
  SELECT station, slot, pos, item, xmldata FROM playlist;
DROP TABLE playlist;
ALTER TABLE playlist2 RENAME TO playlist;
DROP TABLE IF EXISTS scratchpaditems;
DROP TABLE IF EXISTS scratchpadplaylists;
DROP TABLE IF EXISTS scratchpadfolders;
