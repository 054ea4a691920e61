SELECT café, naïve_col, Straße, Ελληνικά, имя, 名前select, 데이터, ﬁle, lımıt, e´x
FROM données → résultats — "quoted ünïcode" 😀;
