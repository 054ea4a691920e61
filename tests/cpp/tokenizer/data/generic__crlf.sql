SELECT 1 -- 
FROM t
WHERE a != 0x2AAND b = n'x';
