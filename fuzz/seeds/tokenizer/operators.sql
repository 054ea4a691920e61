# mysql comment
SELECT 1--1, a<=>b, x::int, j->>'k', v:from::string, 7 // 2 ;
// snowflake
#! ch
