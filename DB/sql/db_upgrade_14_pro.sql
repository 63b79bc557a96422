CREATE TABLE playlist_attributes (
  station INT NOT NULL REFERENCES stations,
  slot TIMESTAMP NOT NULL,
  name VARCHAR NOT NULL,
  value VARCHAR,
  PRIMARY KEY (station, slot, name)
);
CREATE TABLE item_containercontent (
  item INT NOT NULL REFERENCES items,
  pos INT NOT NULL,
  subitem INT REFERENCES items,
  xmldata TEXT DEFAULT NULL,
  PRIMARY KEY (item, pos)
);
CREATE INDEX item_containercontent_subitem ON item_containercontent (subitem);
