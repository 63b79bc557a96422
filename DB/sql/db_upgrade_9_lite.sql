/* The table is rebuilt for its new keys, which drops its index: it is created again. */
CREATE TABLE item_folders2 (
  item INT NOT NULL REFERENCES items,
  station INT NOT NULL REFERENCES stations,
  folder INT NOT NULL REFERENCES folders,
  PRIMARY KEY (item, station, folder),
  FOREIGN KEY (folder, station) REFERENCES folders(idx, station)
);
INSERT INTO item_folders2 (item, station, folder)
  SELECT DISTINCT item, station, folder FROM item_folders;
DROP TABLE item_folders;
ALTER TABLE item_folders2 RENAME TO item_folders;
CREATE INDEX item_folders_stationfolder ON item_folders (station, folder);
