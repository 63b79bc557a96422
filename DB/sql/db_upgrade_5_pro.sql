/* The server form of version 4 already allows a NULL folder: nothing to change. */
SELECT 1;
