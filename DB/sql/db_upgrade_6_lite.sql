ALTER TABLE items ADD COLUMN totalDuration REAL DEFAULT NULL;
ALTER TABLE items ADD COLUMN comment TEXT DEFAULT NULL;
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
