/* The joined artists are copied through a temporary table keyed by item, so that the update of
   each item reads one row instead of grouping the whole view again. */
ALTER TABLE items ADD COLUMN artists VARCHAR;
CREATE TEMPORARY TABLE upgrade_item_artists (
  idx INTEGER PRIMARY KEY,
  artists VARCHAR
);
INSERT INTO upgrade_item_artists (idx, artists)
  SELECT idx, artist FROM v_items WHERE artist IS NOT NULL;
UPDATE items SET artists =
  (SELECT u.artists FROM upgrade_item_artists u WHERE u.idx = items.idx);
DROP TABLE upgrade_item_artists;
DROP VIEW v_items;
