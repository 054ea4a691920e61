-- Every literal kind the generic rules know, each next to its neighbours.
SELECT 'plain', 'it''s', 'it\'s', '', 'a\\', "quoted word", `back``quote`,
       b'0101', B'01', e'esc\'aped\n', E'x', n'national', N'x', r'\d+', R'x',
       u&'d\0061t\+000061', U&'x', x'1F2e', X'ab', 0x1F, 0XAB, 0x1_F,
       $$dollar ' " $$, $tag$ with $$ inside $tag$, $1, ?, ?2, :name, @var, @@sys, $name,
       ${var.sub}, 1, 1.5, .5, 5., 1e10, 1.5E-3, 1_000_000, 10L, 10l,
       a != b, a <> b, a <= b, a >= b, a || b, a::int, a -> b, a ->> b, a => b, 1 << 2, 4 >> 1;
/* a /* nested */ comment */ SELECT 1; -- trailing comment without a line feed
