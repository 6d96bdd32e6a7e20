-- Demo database: a small stock list. Lines reading "Go" end a batch.
CREATE TABLE stock (
  id    INTEGER PRIMARY KEY,
  item  TEXT    NOT NULL,
  qty   INTEGER NOT NULL,
  price REAL    NOT NULL
);
Go
INSERT INTO stock (item, qty, price) VALUES ('apples', 12, 0.35);
INSERT INTO stock (item, qty, price) VALUES ('pears', 2, 0.50);
INSERT INTO stock (item, qty, price) VALUES ('plums', 30, 0.20);
INSERT INTO stock (item, qty, price) VALUES ('quinces', 1, 1.25);
Go
INSERT INTO stock (item, qty, price) VALUES ('cherries', 250, 0.05);
Go
