SELECT 名前, café, straße, ſelect, ﬁle FROM données WHERE ıd = 1;
