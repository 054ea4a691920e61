#standardSQL
SELECT 'it\'s', "double", '''triple 'q'
multi''', """triple "dq"
""", r'\d+\'', R"raw", b'\x00', B"""bytes""", rb'raw bytes', `proj-1.ds.t`, `a\`b`,
       0x1F, 1.5e3, @param, @@project_id, ?, a |> b
FROM `my-project.dataset.table` -- line
/* block */ WHERE x != 1
