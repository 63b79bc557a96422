/* config is copied into a table of the new form and renamed over the old one, so the database ID
   and the version are in one table or the other at every statement. Of two rows with the same
   name the later one wins. */
CREATE TABLE config2 (
  name VARCHAR PRIMARY KEY,
  value VARCHAR
);
INSERT OR REPLACE INTO config2 (name, value)
  SELECT name, value FROM config ORDER BY ROWID;
DROP TABLE config;
ALTER TABLE config2 RENAME TO config;
CREATE INDEX playlist_stationitemslot ON playlist (station, item, slot);
