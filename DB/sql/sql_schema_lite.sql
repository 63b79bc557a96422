CREATE TABLE config (
  name VARCHAR PRIMARY KEY,
  value VARCHAR
);

CREATE TABLE stations (
  idx SERIAL,
  name VARCHAR NOT NULL,
  PRIMARY KEY (idx)
);

CREATE TABLE artists (
  idx SERIAL PRIMARY KEY,
  name VARCHAR DEFAULT NULL,
  comment TEXT
);

CREATE TABLE folders (
  idx SERIAL,
  station INT NOT NULL REFERENCES stations,
  parent INT DEFAULT NULL,
  name VARCHAR DEFAULT NULL,
  description TEXT,
  PRIMARY KEY (idx)
);

CREATE TABLE folder_config (
  folder INT NULL REFERENCES folders,
  station INT NOT NULL REFERENCES stations,
  name VARCHAR NOT NULL,
  value VARCHAR,
  PRIMARY KEY (folder, station, name)
);

CREATE TABLE storages (
  idx SERIAL,
  name VARCHAR,
  description VARCHAR,
  defaultLocation VARCHAR,
  importfolder VARCHAR,
  PRIMARY KEY (idx)
);

CREATE TABLE items (
  idx SERIAL,
  externalid VARCHAR,
  title VARCHAR,
  artists VARCHAR,
  type VARCHAR,
  duration REAL,
  totalduration REAL DEFAULT NULL,
  fadeduration REAL,
  amplification REAL,
  pitch REAL,
  tempo REAL,
  comment TEXT,
  endtype VARCHAR,
  color VARCHAR,
  iconfilename VARCHAR,
  icondata TEXT,
  xmltype VARCHAR,
  xmldata TEXT,
  created TIMESTAMP,
  PRIMARY KEY (idx)
);

CREATE TABLE item_artists (
  item INT NOT NULL REFERENCES items,
  pos INT,
  artist VARCHAR NOT NULL
);

CREATE TABLE item_folders (
  item INT NOT NULL REFERENCES items,
  station INT NOT NULL REFERENCES stations,
  folder INT NOT NULL REFERENCES folders,
  PRIMARY KEY (item, station, folder),
  FOREIGN KEY (folder, station) REFERENCES folders(idx, station)
);

CREATE TABLE item_filenames (
  item INT REFERENCES items PRIMARY KEY,
  storage INT REFERENCES storages,
  filename VARCHAR
);

CREATE TABLE item_attributes (
  item INT NOT NULL REFERENCES items,
  station INT NOT NULL REFERENCES stations,
  name VARCHAR NOT NULL,
  value VARCHAR
);

CREATE TABLE item_cuemarkers (
  item INT NOT NULL REFERENCES items,
  type VARCHAR NOT NULL,
  value REAL NOT NULL,
  PRIMARY KEY (item, type)
);

CREATE TABLE item_cuedata (
  item INT NOT NULL REFERENCES items,
  class VARCHAR NOT NULL,
  xmldata TEXT NOT NULL
);

CREATE TABLE item_containercontent (
  item INT NOT NULL REFERENCES items,
  pos INT NOT NULL,
  subitem INT REFERENCES items,
  xmldata TEXT DEFAULT NULL,
  PRIMARY KEY (item, pos)
);

CREATE TABLE playlist (
  station INT NOT NULL REFERENCES stations,
  slot DATETIME,
  pos INT,
  item INT REFERENCES items,
  duration REAL DEFAULT NULL,
  xmltype VARCHAR DEFAULT NULL,
  xmldata TEXT DEFAULT NULL,
  PRIMARY KEY (station, slot, pos)
);

CREATE TABLE playlist_attributes (
  station INT NOT NULL REFERENCES stations,
  slot TIMESTAMP NOT NULL,
  name VARCHAR NOT NULL,
  value VARCHAR,
  PRIMARY KEY (station, slot, name)
);

CREATE TABLE templates (
  idx SERIAL PRIMARY KEY,
  name VARCHAR,
  description VARCHAR
);

CREATE TABLE templateitems (
  template INT NOT NULL REFERENCES templates,
  pos INT NOT NULL,
  folder INT REFERENCES folders,
  itemtype VARCHAR DEFAULT NULL,
  fixed INT NOT NULL DEFAULT '0',
  optional INT NOT NULL DEFAULT '0',
  PRIMARY KEY (template, pos)
);

CREATE TABLE templateitem_attributes (
  template INT NOT NULL,
  pos INT NOT NULL,
  name VARCHAR NOT NULL,
  value VARCHAR,
  FOREIGN KEY (template, pos) REFERENCES templateitems(template, pos)
);

CREATE TABLE template_assignment (
  station INT NOT NULL REFERENCES stations,
  weekday INT NOT NULL,
  hour INT NOT NULL,
  template INT NOT NULL REFERENCES templates,
  PRIMARY KEY (station, weekday, hour)
);

CREATE TABLE playlistlog (
  starttime TIMESTAMP NOT NULL,
  station INT REFERENCES stations,
  item INT NOT NULL REFERENCES items,
  uniqueid VARCHAR,
  duration FLOAT,
  info VARCHAR
);

CREATE INDEX items_externalid ON items (externalid);
CREATE INDEX item_artists_item ON item_artists (item);
CREATE INDEX item_artists_artist ON item_artists (artist);
CREATE INDEX item_folders_stationfolder ON item_folders (station, folder);
CREATE INDEX item_attributes_itemname ON item_attributes (item, name);
CREATE INDEX item_attributes_namevalue ON item_attributes (name, value);
CREATE INDEX item_filenames_storagefilename ON item_filenames (storage, filename);
CREATE INDEX item_containercontent_subitem ON item_containercontent (subitem);
CREATE INDEX playlist_stationitemslot ON playlist (station, item, slot);
CREATE INDEX playlistlog_station ON playlistlog (station);
CREATE INDEX playlistlog_item ON playlistlog (item);

INSERT INTO stations VALUES (1, 'Default');

CREATE TABLE sequences (
  name VARCHAR,
  value INT
);

INSERT INTO sequences VALUES ('stations_idx_seq', 1);
