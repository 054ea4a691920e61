select x'ab', 0x1F, N'n', E'a\'b', U&'d\0061t', B'01', r'\d', 10l, 1_000, 1.5e-3, .5, 5.;
