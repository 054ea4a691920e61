SELECT [order details].[unit price], [a]]b], "quoted", @v, @@ROWCOUNT, #tmp, ##global, N'national',
       0x, 0x1F, $12.50, -$45.56, a !< b, a !> b, c += 1, geometry::Point(1, 2, 0)
FROM dbo.[table] /* outer /* nested */ */ WHERE x != 'C:\'
