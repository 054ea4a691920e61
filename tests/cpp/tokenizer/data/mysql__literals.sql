# hash comment
SELECT "dq \" string", 'sq \' string', `bq``name`, n'x', x'1F', b'01', 0x1F, 0b01, 0X1F, 123abc, 1e3,
       @v, @'quoted var', @@session.sql_mode, ?, a <=> b, c := 1, d && e, 1--1, _utf8mb4'x'
/*!40101 SET NAMES utf8 */; -- comment
