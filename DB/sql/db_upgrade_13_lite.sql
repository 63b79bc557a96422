ALTER TABLE templateitems ADD COLUMN itemtype VARCHAR DEFAULT NULL;
ALTER TABLE templateitems ADD COLUMN optional INT NOT NULL DEFAULT '0';
CREATE TABLE templateitem_attributes (
  template INT NOT NULL,
  pos INT NOT NULL,
  name VARCHAR NOT NULL,
  value VARCHAR,
  FOREIGN KEY (template, pos) REFERENCES templateitems(template, pos)
);
