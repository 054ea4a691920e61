SELECT E'it\'s', U&'\0041\+01F600' UESCAPE '!', U&'!0041' UESCAPE '!', B'0101', X'1F',
       $fn$ BEGIN RETURN 'x'; END $fn$, $$plain$$, $1, :'var', :"ident", :name,
       1_000, 0x1F, 0o17, 0b1010, 'a\' AS backslash_is_ordinary,
       a @> b, a <@ b, a #>> '{x}', a ?| b, a !~* b, a -|- b, a::text, a !=b, "Col""X";
/* outer /* inner */ still comment */
-- comment ended by a carriage return only SELECT 2;
-- ends at CRSELECT 3;
