/* Of two rows with the same name the later one wins, as in the local form. */
DELETE FROM config a USING config b WHERE a.name = b.name AND a.ctid < b.ctid;
ALTER TABLE config ADD PRIMARY KEY (name);
CREATE INDEX playlist_stationitemslot ON playlist (station, item, slot);
