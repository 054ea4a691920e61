SELECT "from", `x`, [a b] FROM t WHERE a != b AND c <> 'it''s' -- note
/* a /* b */ c */ 1;
