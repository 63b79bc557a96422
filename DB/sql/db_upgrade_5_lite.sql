/* folder may now be NULL: settings that belong to the station rather than to one folder. */
CREATE TABLE folder_config2 (
  folder INT NULL REFERENCES folders,
  station INT NOT NULL REFERENCES stations,
  name VARCHAR NOT NULL,
  value VARCHAR,
  PRIMARY KEY (folder, station, name)
);
INSERT INTO folder_config2 (folder, station, name, value)
  SELECT folder, station, name, value FROM folder_config;
DROP TABLE folder_config;
ALTER TABLE folder_config2 RENAME TO folder_config;
