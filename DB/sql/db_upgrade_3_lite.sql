DELETE FROM items WHERE deleted <> 0;
DELETE FROM playlist WHERE item NOT IN (SELECT idx FROM items);
DELETE FROM itemArtists WHERE item NOT IN (SELECT idx FROM items);
DELETE FROM attributes WHERE item NOT IN (SELECT idx FROM items);
DELETE FROM itemFolders WHERE item NOT IN (SELECT idx FROM items);

/* The file names of deleted items go as well: left behind they would make a reverse lookup find
   an item that no longer exists. */
DELETE FROM itemFilenames WHERE item NOT IN (SELECT idx FROM items);

/* The view reads the tables rebuilt below, and a rename is refused while a view of the schema
   names a missing table. */
DROP VIEW IF EXISTS v_items;

/* Tables are rebuilt under a second name and renamed over the old one only after the copy, so
   the rows are in one table or the other at every statement. Renaming the old table instead
   would make SQLite point the references of the other tables at the old name. */
CREATE TABLE items2 (
  idx SERIAL,
  title VARCHAR,
  duration REAL,
  xmltype VARCHAR,
  xmldata TEXT,
  created TIMESTAMP,
  PRIMARY KEY (idx)
);
INSERT INTO items2 (idx, title, duration, xmltype, xmldata, created)
  SELECT idx, title, duration, xmltype, xmldata, created FROM items;
DROP TABLE items;
ALTER TABLE items2 RENAME TO items;

/* Artists become text rows of their item. The position is counted in the order the old rows were
   written, so the artists keep the order they had. */
CREATE TABLE item_artists (
  item INT NOT NULL REFERENCES items,
  pos INT,
  artist VARCHAR NOT NULL
);
INSERT INTO item_artists (item, pos, artist)
  SELECT ia.item,
         (SELECT COUNT(*) FROM itemArtists earlier
           WHERE earlier.item = ia.item AND earlier.ROWID < ia.ROWID),
         a.name
    FROM itemArtists ia JOIN artists a ON a.idx = ia.artist
   WHERE a.name IS NOT NULL
   ORDER BY ia.ROWID;
DROP TABLE itemArtists;
CREATE INDEX item_artists_item ON item_artists (item);
CREATE INDEX item_artists_artist ON item_artists (artist);

/* Templates of the old form have no items and cannot be read as hour templates. */
DELETE FROM templates;
ALTER TABLE templates ADD COLUMN description VARCHAR;

CREATE TABLE templateitems (
  template INT NOT NULL REFERENCES templates,
  pos INT NOT NULL,
  folder INT REFERENCES folders,
  fixed INT(1) NOT NULL DEFAULT '0',
  PRIMARY KEY (template, pos)
);

CREATE VIEW v_items AS
  SELECT i.idx, i.title, i.duration, g.artist, i.xmltype
    FROM items i LEFT JOIN (
      SELECT item, group_concat(artist, '/') AS artist
        FROM (SELECT item, artist FROM item_artists ORDER BY item, pos, ROWID)
       GROUP BY item) g ON g.item = i.idx;

ALTER TABLE itemFilenames RENAME TO item_filenames;
ALTER TABLE itemFolders RENAME TO item_folders;
ALTER TABLE attributes RENAME TO item_attributes;
DROP TABLE IF EXISTS stationAttributes;
CREATE INDEX item_filenames_storagefilename ON item_filenames (storage, filename);

CREATE TABLE folder_config (
  folder INT NOT NULL REFERENCES folders,
  station INT NOT NULL REFERENCES stations,
  name VARCHAR NOT NULL,
  value VARCHAR,
  PRIMARY KEY (folder, station, name)
);

CREATE TABLE template_assignment (
  station INT NOT NULL REFERENCES stations,
  weekday INT NOT NULL,
  hour INT NOT NULL,
  template INT NOT NULL REFERENCES templates,
  PRIMARY KEY (station, weekday, hour)
);
