// The width-aware layout (line_length): each rule on a few cases across
// dialects, every expected text checked to be a fixed point, texts spaced
// differently laid out alike, and the failures of the other layouts.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "src/formater/formater.h"
#include "support.h"

using formater_test::visible;
using quorlin::settings::Settings;

namespace {

// Rows fill this aggregate by position, so the order of the fields is part of every table below: a
// new field belongs at the end, with a default. A row that needs a late field must spell out the
// ones before it, as the tab rows do when they give 40, "generic" and "upper" only to reach the
// unit.
struct Case {
  // Printed with each failure; since a whole table runs inside one test, this is what tells which
  // row broke.
  const char* name;
  std::string input;
  // The whole result, byte for byte, with its final line break. It is also used as an input, so it
  // must itself be text that the formatter leaves alone. Where the literal is cut into adjacent
  // pieces means nothing; only the \n inside them break lines.
  std::string expected;
  // Columns a line may take, the last one included: rows below expect lines of exactly 50 and
  // exactly 70 columns under those widths. It must not be 0, which selects the default layout
  // instead of this one.
  std::uint32_t width = 88;
  // Chooses the dialect, and with it how the text splits into tokens and which words act as
  // keywords. The same characters can need another row per dialect, as "--1" under MySQL shows.
  const char* database = "generic";
  // The rows use this spelling as well as the short "upper" and "lower". The value is matched
  // letter for letter: "Upper" is refused, as the failure test at the end of the file shows.
  const char* letter_case = "uppercase";
  // One level of indentation, repeated per level. A tab counts as 4 columns against the width, and
  // an empty unit still lets lines break but indents nothing.
  const char* unit = "    ";
};

// Builds a fresh record for each row, so nothing set for one case leaks into the next. What a row
// does not name keeps the value of the default record.
Settings settings_of(const Case& c) {
  Settings settings = formater_test::loaded_defaults();
  // This is the switch to the width-aware layout. Left at 0, the text would go through the default
  // layout and nearly every expected text here would be wrong.
  settings.line_length = c.width;
  settings.database = c.database;
  settings.keywords_case = c.letter_case;
  // Replaces the single tab that the default record carries; without this line the rows that
  // expect four spaces would come out with tabs.
  settings.tabulation_format = c.unit;
  return settings;
}

// Runs each row twice: the input must give the expected text, and the expected text must give
// itself. The second half catches rules that look right once but drift, such as a line that is
// broken again when its own breaks are read back in. Both runs share one settings record, since a
// result is a fixed point only under the width, dialect and unit that made it.
void check_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const Settings settings = settings_of(c);
    const auto once = quorlin::formater::format_text(settings, c.input);
    // A fatal check, because value() below needs a result. In a helper it returns from the helper
    // only: the remaining rows of this table are skipped, while the calling test carries on after
    // the call. The error text is read only when the check fails.
    ASSERT_TRUE(once) << c.name << ": " << once.error();
    // Not fatal, so one wrong layout does not hide the rows after it. The result is printed raw as
    // well, with real line breaks, next to the escaped form that the comparison prints.
    EXPECT_EQ(once.value(), c.expected) << c.name << "\n" << once.value();
    // Feeds the expected text rather than the first result. A wrong first run therefore does not
    // spoil this check, and the two failures can be told apart: a layout that is wrong, or one
    // that does not hold still.
    const auto twice = quorlin::formater::format_text(settings, c.expected);
    ASSERT_TRUE(twice) << c.name;
    EXPECT_EQ(twice.value(), c.expected) << c.name << ": not a fixed point\n" << twice.value();
  }
}

// Covers where a query breaks before any bracket is involved. Each clause starts a line even when
// the whole query would fit; the width only decides whether a clause's content stays beside its
// keyword or moves below it, one unit deeper.
TEST(WidthLayout, ClausesStartLinesAtTheQueryIndentation) {
  // The narrow widths are picked so that a clause just fails to fit. With 40 columns, "SELECT
  // first_name, last_name, email_address, created_at" takes 55, so each column gets a line. With
  // 50, "LEFT OUTER JOIN b ON a.id = b.a_id AND b.kind = 'x'" takes 51, one too many, so ON and
  // AND each lead a line. In the BETWEEN row the first AND belongs to the range and stays inside
  // its line, while the two that join conditions start theirs. Changing a width or a name's length
  // can turn a row into a test of the other branch.
  check_cases({
      {"one clause per line, content on the keyword's line when it fits",
       "select a, b from t where x = 1 group by a having count(*) > 1 order by b limit 10;",
       "SELECT a, b\nFROM t\nWHERE x = 1\nGROUP BY a\nHAVING count(*) > 1\nORDER BY b\nLIMIT "
       "10;\n"},
      {"a MERGE after a WITH's CTEs has its clauses",
       "with s as (select 1 as a) merge into t using s on t.a = s.a when matched then update set "
       "b = 1;",
       "WITH s AS (SELECT 1 AS a)\nMERGE INTO t\nUSING s ON t.a = s.a\nWHEN MATCHED THEN UPDATE "
       "SET b = 1;\n"},
      {"a hierarchy's START WITH and CONNECT BY are clauses; FROM VALUES is a table, no clause",
       "select a from t start with a = 1 connect by prior b = a and c = 1; select * from "
       "values (1), (2) as v(x); create sequence s start with 1;",
       "SELECT a\nFROM t\nSTART WITH a = 1\nCONNECT BY prior b = a AND c = 1;\nSELECT *\nFROM "
       "VALUES (1), (2) AS v(x);\nCREATE SEQUENCE s start WITH 1;\n"},
      {"a list that does not fit: one item per line, one unit deeper",
       "select first_name, last_name, email_address, created_at from customers;",
       "SELECT\n    first_name,\n    last_name,\n    email_address,\n    created_at\nFROM "
       "customers;\n",
       40},
      {"AND and OR lead their lines in WHERE",
       "select * from orders where status = 'open' and amount > 100 or id in (1, 2, 3);",
       "SELECT *\nFROM orders\nWHERE\n    status = 'open'\n    AND amount > 100\n    OR id IN (1, "
       "2, "
       "3);\n",
       40},
      {"BETWEEN keeps its AND", "select * from t where a between 1 and 2 and b = 3 and c = 4;",
       "SELECT *\nFROM t\nWHERE\n    a BETWEEN 1 AND 2\n    AND b = 3\n    AND c = 4;\n", 30},
      {"joins, their ON and its AND",
       "select * from a left outer join b on a.id = b.a_id and b.kind = 'x' cross join c;",
       "SELECT *\nFROM a\nLEFT OUTER JOIN b\n    ON a.id = b.a_id\n    AND b.kind = 'x'\nCROSS "
       "JOIN "
       "c;\n",
       50},
      {"a join's condition stays after a bracket that broke",
       "select * from a left join (select x, y from b where z = 1) t1 on a.x = t1.x;",
       "SELECT *\nFROM a\nLEFT JOIN (\n    SELECT x, y\n    FROM b\n    WHERE z = 1\n) t1 ON a.x = "
       "t1.x;\n",
       40},
      {"set operators on their own lines", "select 1 union all select 2 except select 3;",
       "SELECT 1\nUNION ALL\nSELECT 2\nEXCEPT\nSELECT 3;\n"},
      {"insert, update and delete",
       "insert into t (a, b) values (1, 2), (3, 4); update t set a = 1 where c = 3; delete from t "
       "where a = 1;",
       "INSERT INTO t (a, b)\nVALUES (1, 2), (3, 4);\nUPDATE t\nSET a = 1\nWHERE c = 3;\nDELETE "
       "FROM t\nWHERE a = 1;\n"},
      {"sibling CTEs at one indentation, the query after them at column 0",
       "with a as (select x, count(*) as n from t where y = 1 group by x), b as (select 2 from u), "
       "c as (select 3 from v) select * from c join a on a.x = c.x where a.n > 1;",
       "WITH a AS (SELECT x, count(*) AS n FROM t WHERE y = 1 GROUP BY x),\nb AS (SELECT 2 FROM "
       "u),\nc AS (SELECT 3 FROM v)\nSELECT *\nFROM c\nJOIN a ON a.x = c.x\nWHERE a.n > 1;\n"},
      {"merge", "merge into t using s on t.id = s.id when matched then update set a = s.a;",
       "MERGE INTO t\nUSING s ON t.id = s.id\nWHEN MATCHED THEN UPDATE SET a = s.a;\n"},
      {"hive's lateral view is a clause of its own",
       "select a from t lateral view explode(b) x as c;",
       "SELECT a\nFROM t\nLATERAL VIEW explode(b) x AS c;\n", 88, "hive"},
  });
}

// A bracket is tried whole on its line first. When it breaks, its content goes one unit deeper
// than the line that opened it and the closing bracket returns to that line's indentation, so
// nested brackets step in and out evenly. What follows the bracket, such as an alias or a join's
// condition, continues on the closing line.
TEST(WidthLayout, BracketsStayOnOneLineOrBreakBackToTheirLine) {
  // The same subquery shows both outcomes: "FROM (SELECT a, b FROM t WHERE c = 1) AS s" takes 42
  // columns, whole under 50 but broken under 40. The CREATE TABLE with three columns would take 92
  // on one line against 88, so its columns are split. In the list of literals the first line, from
  // 'red' to 'magenta' and its comma, ends on column 50 exactly, which shows that the limit is
  // inclusive; 'yellow' then opens the next line. The item c + 1 breaks that filling and takes a
  // line alone.
  check_cases({
      {"short calls, an empty one, a type's length",
       "select count(*), max(a), f(), cast(x as varchar(10)) from t where a in (1, 2);",
       "SELECT count(*), max(a), f(), cast(x AS varchar(10))\nFROM t\nWHERE a IN (1, 2);\n"},
      {"a call that does not fit: one argument per line, the bracket back at the line's "
       "indentation",
       "select coalesce(first_value, second_value, third_value, 0) as v from t;",
       "SELECT\n    coalesce(\n        first_value,\n        second_value,\n        third_value,\n "
       "       0\n    ) AS v\nFROM t;\n",
       40},
      {"an argument that does not fit on its line goes on one unit deeper",
       "select coalesce(first_amount * exchange_rate + second_amount * other_rate, 0) as total "
       "from t;",
       "SELECT\n    coalesce(\n        first_amount * exchange_rate +\n            second_amount "
       "* other_rate,\n        0\n    ) AS total\nFROM t;\n",
       40},
      {"subqueries on one line when they fit",
       "select * from (select a, b from t where c = 1) as s where s.a > (select max(a) from u);",
       "SELECT *\nFROM (SELECT a, b FROM t WHERE c = 1) AS s\nWHERE s.a > (SELECT max(a) FROM "
       "u);\n",
       50},
      {"a bracket that starts a list of items takes a line as the others do; alone it stays "
       "on the clause's line",
       "select (select v from part1) as part1, (select string_agg(x, ',') from part2 where y > "
       "100) as part2; select * from (select a, b, c from t where x = 1) s join u on u.a = s.a;",
       "SELECT\n    (SELECT v FROM part1) AS part1,\n    (\n        SELECT string_agg(x, ',')\n "
       "       FROM part2\n        WHERE y > 100\n    ) AS part2;\nSELECT *\nFROM (SELECT a, b, c "
       "FROM t WHERE x = 1) s\nJOIN u ON u.a = s.a;\n",
       60},
      {"rows of VALUES in a bracket of their own break as the rows of an INSERT do",
       "select * from (values (1, 'alpha'), (2, 'beta'), (3, 'gamma'), (4, 'delta')) as t(a, b);",
       "SELECT *\nFROM (\n    VALUES\n        (1, 'alpha'),\n        (2, 'beta'),\n        (3, "
       "'gamma'),\n        (4, 'delta')\n) AS t(a, b);\n",
       50},
      {"a subquery that does not fit: its clauses one unit deeper",
       "select * from (select a, b from t where c = 1) as s;",
       "SELECT *\nFROM (\n    SELECT a, b\n    FROM t\n    WHERE c = 1\n) AS s;\n", 40},
      {"a window's clauses",
       "select row_number() over (partition by c order by d desc) as rn from o;",
       "SELECT\n    row_number() OVER (\n        PARTITION BY c\n        ORDER BY d DESC\n    ) AS "
       "rn\nFROM o;\n",
       40},
      {"a named window's clauses as an OVER's",
       "select a from t window w as (partition by c order by d rows between 2 preceding and 2 "
       "following);",
       "SELECT a\nFROM t\nWINDOW\n    w AS (\n        PARTITION BY c\n        ORDER BY d\n        "
       "ROWS BETWEEN 2 PRECEDING AND 2 FOLLOWING\n    );\n",
       56},
      {"DDL: the column list one item per line",
       "create table t (id int primary key, name varchar(255) not null, at timestamp default "
       "now());",
       "CREATE TABLE t (\n    id int PRIMARY KEY,\n    name varchar(255) NOT NULL,\n    at "
       "timestamp DEFAULT now()\n);\n"},
      {"DDL that fits", "create table t (id int, name text);",
       "CREATE TABLE t (id int, name text);\n"},
      {"a short list stays whole where the line may break after it; an alias stays with AS",
       "select coalesce(a, b) + some_long_column_name + other_long_column_name as total_value "
       "from t;",
       "SELECT\n    coalesce(a, b) +\n        some_long_column_name +\n        "
       "other_long_column_name\n        AS total_value\nFROM t;\n",
       40},
      {"a short bracket moves to the next line rather than breaking inside",
       "update t set total = quantity * unit_price + coalesce(shipping_cost, 0) where id = 1; "
       "select string_agg(id, ',' order by step) filter (where sibling is not null) as s from "
       "t;",
       "UPDATE t\nSET\n    total = quantity * unit_price +\n        coalesce(shipping_cost, "
       "0)\nWHERE id = 1;\nSELECT\n    string_agg(id, ',' ORDER BY step)\n        FILTER (WHERE "
       "sibling IS NOT NULL) AS s\nFROM t;\n",
       50},
      {"a bracket that breaks on a continued line: its lines one unit deeper than that line; "
       "RANGE LEFT FOR VALUES stays whole",
       "create partition function pf (varbinary(128)) as range left for values "
       "(0x0039003900390039002D0031, 0x006A0070003800370039003000390034);",
       "CREATE PARTITION FUNCTION pf (varbinary(128))\n    AS range LEFT FOR VALUES (\n        "
       "0x0039003900390039002D0031,\n        0x006A0070003800370039003000390034\n    );\n",
       60, "mssql"},
      {"a list of literals fills its lines; an item that is no literal takes a line of its own",
       "select * from t where a in ('red', 'green', 'blue', 'cyan', 'magenta', 'yellow', "
       "'black', null) and b in (1, 2, c + 1, 3, 4, 5, 6, 7, 8, 9, 10);",
       "SELECT *\nFROM t\nWHERE\n    a IN (\n        'red', 'green', 'blue', 'cyan', "
       "'magenta',\n        'yellow', 'black', NULL\n    )\n    AND b IN (\n        1, 2,\n        "
       "c + 1,\n        3, 4, 5, 6, 7, 8, 9, 10\n    );\n",
       50},
  });
}

// Only the CASE expression is covered here; the CASE statement of a procedure, which holds
// statements and closes with END CASE, is among the procedure rows. When the expression breaks,
// each WHEN and the ELSE stand one unit deeper than CASE, and END returns to CASE's column,
// followed by the alias.
TEST(WidthLayout, CaseOnOneLineWhenShortElseWhenLinesDeeper) {
  // The long row has reached 55 columns by the end of its second WHEN, over its limit of 50. The
  // SELECT list moves down first, putting CASE at column 4, and the branches then stand at 8. The
  // short row has one branch fewer and the default 88, so it stays on the clause's line.
  check_cases({
      {"short", "select case when a = 1 then 'one' else 'other' end as x from t;",
       "SELECT CASE WHEN a = 1 THEN 'one' ELSE 'other' END AS x\nFROM t;\n"},
      {"long",
       "select case when a = 1 then 'one' when a = 2 then 'two' else 'other' end as x from t;",
       "SELECT\n    CASE\n        WHEN a = 1 THEN 'one'\n        WHEN a = 2 THEN 'two'\n        "
       "ELSE "
       "'other'\n    END AS x\nFROM t;\n",
       50},
      {"with an operand", "select case kind when 1 then 'a' end from t;",
       "SELECT CASE kind WHEN 1 THEN 'a' END\nFROM t;\n"},
  });
}

// Whether a word changes case depends on where it stands, not on its spelling alone. The inputs
// are mostly lower case with "uppercase" asked for, so a word that is still lower case in the
// expected text is one that the formatter took for a name or a function. Changing the case of such
// a word in an expected text changes what the row checks.
TEST(WidthLayout, KeywordCaseChangesKeywordsNotNames) {
  // Many rows hold the same word in both roles, so that a rule cannot pass by treating it one way
  // throughout. XOR is glued to its bracket and left alone as xor(a, b), but raised as the
  // operator in a XOR b; temp is a column in one statement and part of CREATE TEMP TABLE in the
  // next. The row that starts with t.From runs the other way, from upper to lower case, to show
  // that From, Select and "Where" keep their capitals. The role also decides the spacing: a
  // function is joined to its bracket, while ANY and ALL keep a space before theirs.
  check_cases({
      {"names that the keyword list knows keep their letters",
       "select name, type, data, user, language from source s where s.version = 1;",
       "SELECT name, type, data, user, language\nFROM source s\nWHERE s.version = 1;\n"},
      {"OPEN, CLOSE, LOAD where a column stands are names, and start no statement; LOAD DATA "
       "does",
       "select open, close, a load from prices where close > open order by close; open c; "
       "close c; create routine load r on t; load data into t from files(a = 1)\nload data "
       "into u from files(b = 2)",
       "SELECT open, close, a load\nFROM prices\nWHERE close > open\nORDER BY close;\nOPEN "
       "c;\nCLOSE c;\nCREATE routine load r ON t;\nLOAD data INTO t\nFROM files(a = 1)\nLOAD "
       "data INTO u\nFROM files(b = 2)\n",
       88, "bigquery"},
      {"a keyword that stands alone as an operand is a name; where it takes its phrase it is "
       "none",
       "select first, last, key, temp from t where next = 1 and row - 1 > 0 order by a nulls "
       "first fetch next 5 rows only; select interval -30 day, current_date - interval '1' day;",
       "SELECT first, last, key, temp\nFROM t\nWHERE next = 1 AND row - 1 > 0\nORDER BY a NULLS "
       "FIRST\nFETCH NEXT 5 ROWS ONLY;\nSELECT INTERVAL -30 day, current_date - INTERVAL '1' "
       "day;\n"},
      {"a word that is a keyword only in its phrase is a name out of it; XOR as a function",
       "create table t (temp int, key int, key idx (temp), primary key (key)); create temp "
       "table x (a int); with next (a) as (select 1) select xor(a, b), a xor b, first(c) from "
       "next n;",
       "CREATE TABLE t (temp int, key int, KEY idx (temp), PRIMARY KEY (key));\nCREATE TEMP "
       "TABLE x (a int);\nWITH next(a) AS (SELECT 1)\nSELECT xor(a, b), a XOR b, "
       "first(c)\nFROM next n;\n",
       88, "mysql"},
      {"beside a dot, after AS, quoted: as written",
       "SELECT t.From, x AS Select, \"Where\" FROM Select.t WHERE \"Where\" IS NOT NULL;",
       "select t.From, x as Select, \"Where\"\nfrom Select.t\nwhere \"Where\" is not null;\n", 88,
       "generic", "lower"},
      {"clause words inside a function are no clause",
       "select extract(day from d), trim(both ' ' from s), substring(s from 2 for 3) from t;",
       "SELECT extract(day FROM d), trim(both ' ' FROM s), substring(s FROM 2 FOR 3)\nFROM t;\n"},
      {"a callable keyword glued to its bracket is a function",
       "select left(s, 2), if(a, b, c) from t left join u on true;",
       "SELECT left(s, 2), if(a, b, c)\nFROM t\nLEFT JOIN u ON TRUE;\n"},
      {"a function named by a keyword is one however it is spaced",
       "select * exclude (b), replace (s, 'a', 'b'), left (s, 2) from range (10) where x = any "
       "(y);",
       "SELECT * exclude(b), replace(s, 'a', 'b'), left(s, 2)\nFROM range(10)\nWHERE x = ANY "
       "(y);\n",
       88, "duckdb"},
      {"quantifiers after LIKE and a CTE's MATERIALIZED take their bracket as syntax (the word "
       "right after AS keeps its letters)",
       "with w as materialized (select 1), v as not materialized (select 2) select * from w, v; "
       "select * from t where name like all ('%a%', '%b') and x not like some('a');",
       "WITH w AS materialized (SELECT 1), v AS not MATERIALIZED (SELECT 2)\nSELECT *\nFROM w, "
       "v;\nSELECT *\nFROM t\nWHERE name LIKE ALL ('%a%', '%b') AND x NOT LIKE SOME ('a');\n",
       88, "postgresql"},
      {"the keywords that take a bracket as syntax keep it",
       "select 1 union all (select 2) order by 1; create table p (a int) partition by range (a);",
       "SELECT 1\nUNION ALL (SELECT 2)\nORDER BY 1;\nCREATE TABLE p (a int) PARTITION BY RANGE "
       "(a);\n"},
      {"a query after a view's AS is no alias", "create view v as select a from t;",
       "CREATE VIEW v AS\nSELECT a\nFROM t;\n"},
      {"the words of a command change case together, the names in it keep their letters",
       "comment on warehouse comment is 'x'; alter warehouse wh suspend; create external table "
       "e (comment varchar, user int) comment = 'y'; alter table t add row access policy p on "
       "(user); grant usage on warehouse wh to role analyst; show tables; select comment, user, "
       "role, tables from t;",
       "COMMENT ON WAREHOUSE comment IS 'x';\nALTER WAREHOUSE wh SUSPEND;\nCREATE EXTERNAL TABLE "
       "e (comment varchar, user int) COMMENT = 'y';\nALTER TABLE t ADD ROW ACCESS POLICY p ON "
       "(user);\nGRANT USAGE ON WAREHOUSE wh TO ROLE analyst;\nSHOW TABLES;\nSELECT comment, user, "
       "role, tables\nFROM t;\n",
       88, "snowflake"},
      {"a keyword alone in a list in brackets is a name, a value keyword is not; the name after "
       "ON CLUSTER keeps its letters",
       "insert into t (key, a) values (key, null); select * from t join u using (next); drop "
       "table t on cluster cluster; grant select, update on t to u;",
       "INSERT INTO t (key, a)\nVALUES (key, NULL);\nSELECT *\nFROM t\nJOIN u USING (next);\nDROP "
       "TABLE t ON CLUSTER cluster;\nGRANT SELECT, UPDATE ON t TO u;\n",
       88, "clickhouse"},
      {"a column named by a command word in ALTER TABLE keeps its letters, ADD COLUMNS does not",
       "alter table t add comment varchar; alter table t drop comment; alter table s add columns "
       "(c int);",
       "ALTER TABLE t ADD comment varchar;\nALTER TABLE t DROP comment;\nALTER TABLE s ADD COLUMNS "
       "(c int);\n",
       88, "databricks"},
  });
}

// The privileges and the grantees are lists: each stays on one line or
// breaks one item per line, and ON, TO and FROM start the lines of a broken
// statement.
TEST(WidthLayout, GrantListsBreakLikeOtherLists) {
  // The first two rows are one statement under two widths. It takes 42 columns with its semicolon,
  // so it stays whole under 88; under 40 it breaks before ON and TO, and the two grantees still
  // share a line because that list fits by itself. In the privilege row "GRANT CREATE ANY
  // MATERIALIZED VIEW, query rewrite" would take 49 columns against 40, so the list breaks at its
  // comma and never within a privilege. In the policy row USING and WITH CHECK share a line, since
  // together they end on column 58 of 60.
  check_cases({
      {"fits on one line", "grant select on t to public, session_user;",
       "GRANT SELECT ON t TO public, session_user;\n", 88, "postgresql"},
      {"a statement that does not fit: no grantee left behind its comma",
       "grant select on t to public, session_user;",
       "GRANT SELECT\n    ON t\n    TO public, session_user;\n", 40, "postgresql"},
      {"long lists, and WITH GRANT OPTION after them",
       "grant select, insert, update, delete on table some_schema.orders to reporting_role, "
       "analyst, auditor with grant option;",
       "GRANT SELECT, INSERT, UPDATE, DELETE\n    ON TABLE some_schema.orders\n    TO "
       "reporting_role, analyst, auditor\n    WITH GRANT option;\n",
       60, "postgresql"},
      {"a privilege of several words stays whole",
       "grant create any materialized view, query rewrite to dw_manager with admin option;",
       "GRANT\n    CREATE ANY MATERIALIZED VIEW,\n    query rewrite\n    TO dw_manager\n    WITH "
       "admin option;\n",
       40},
      {"the grantees of a policy",
       "alter policy p on accounts to public, session_user using (username = current_user) with "
       "check (col > 10);",
       "ALTER POLICY p ON accounts\n    TO public, session_user\n    USING (username = "
       "current_user) WITH CHECK (col > 10);\n",
       60, "postgresql"},
  });
}

// Spacing around operators is more than looks: a blank added or removed in the wrong place can
// make the tokenizer read other tokens. Several rows pin a blank, or the lack of one, for that
// reason.
TEST(WidthLayout, OperatorsAndDialectTokens) {
  // A minus is binary after an operand and unary otherwise: b-1 becomes b - 1, while c * -2 keeps
  // its sign glued. The placeholder :n counts as an operand, so ":n -1" becomes ":n - 1". The
  // first row also expects != to be written as <>. Under MySQL a "--" opens a comment only when a
  // blank follows it, so spacing "--1" out would turn the rest of the line, ", 2;", into a
  // comment. The "${" and "{" rows guard the opposite risk, where text brought together on one
  // line would read as one placeholder.
  check_cases({
      {"binary operators spaced, unary minus glued, no space in a.b, f(, x[1] and ::",
       "select -a, b-1, c * -2, d::int, e[1], f.g, m<<2 from t where h<>i and j!=k;",
       "SELECT -a, b - 1, c * -2, d::int, e[1], f.g, m << 2\nFROM t\nWHERE h <> i AND j <> k;\n"},
      {"T-SQL tokens stay whole", "select N'x', @@FETCH_STATUS, @v from #temp where a = -1;",
       "SELECT N'x', @@FETCH_STATUS, @v\nFROM #temp\nWHERE a = -1;\n", 88, "mssql"},
      {"placeholders", "select * from t where a = :n -1 and b = $1;",
       "SELECT *\nFROM t\nWHERE a = :n - 1 AND b = $1;\n", 88, "postgresql"},
      {"an assignment written as two tokens stays together", "begin x := 1; end;",
       "BEGIN\n    x := 1;\nEND;\n", 88, "snowflake"},
      {"\"--\" without a space is no comment under MySQL: it stays glued", "select 1 --1\n, 2;",
       "SELECT 1 --1, 2;\n", 88, "mysql"},
      {"a \"${\" that no \"}\" closed on its line stays apart: a \"}\" joined to its line would "
       "make one placeholder of them",
       "select ${ a\n} from t;", "SELECT $ {a}\nFROM t;\n", 88, "hive"},
      {"a word after the \".\" of a placeholder stays apart, or the placeholder could take it in",
       "select @@a.\tb from t;", "SELECT @@a. b\nFROM t;\n"},
      {"a \"${...}\" placeholder stays whole", "select ${hivevar:a} from t;",
       "SELECT ${hivevar:a}\nFROM t;\n", 88, "hive"},
      {"a \"{\" that no \"}\" closed on its line keeps \"name:\" off its line, or the two would "
       "read as one {name:Type} placeholder",
       "select {a: b\nc};", "SELECT\n    {\n        a: b c\n    };\n", 88, "clickhouse"},
  });
}

// The characters < and > are both comparisons and the brackets of a type's parameters, and the
// layout has to tell which from the words around them. As brackets they are glued and can break
// like round ones; as comparisons they are spaced.
TEST(WidthLayout, TypeParametersAreBrackets) {
  // One token may close several levels: the ">>>" in the second row ends the inner struct, the map
  // and the outer struct at once, so the depth must fall by three. That table would take 93
  // columns on one line against 88, so its columns are split while each type stays whole. In the
  // 40 column row the type itself breaks, its fields at column 8 and its ">" back at 4 with the
  // comma behind it. The last row has array, range and map as plain operands, where no type may be
  // seen.
  check_cases({
      {"glued to the type and to what they hold, in casts, literals and calls",
       "select cast(x as array < string >), struct<a int64, b string>(1, 'x'), array<int64>[1, "
       "2] from t;",
       "SELECT cast(x AS array<string>), struct<a int64, b string>(1, 'x'), array<int64>[1, 2]\n"
       "FROM t;\n",
       88, "bigquery"},
      {"nested, with \">>\" and \">>>\" closing several",
       "create table t (a map<string, array<int>>, b struct<c: int, d: map<string, struct<e: "
       "int>>>);",
       "CREATE TABLE t (\n    a map<string, array<int>>,\n    b struct<c: int, d: map<string, "
       "struct<e: int>>>\n);\n",
       88, "databricks"},
      {"a list that does not fit breaks as a list in brackets",
       "create table t (a struct<first_field string, second_field string, third int64>, b int);",
       "CREATE TABLE t (\n    a struct<\n        first_field string,\n        second_field "
       "string,\n        third int64\n    >,\n    b int\n);\n",
       40, "bigquery"},
      {"comparisons stay comparisons, and \"> >\" stays apart",
       "select t.array < b, c > d from t where range < a and b > c and map<x; declare x "
       "array<array<int64> >;",
       "SELECT t.array < b, c > d\nFROM t\nWHERE RANGE < a AND b > c AND map < x;\nDECLARE x "
       "array<array<int64> >;\n"},
  });
}

// Comments limit the layout because they cannot be moved freely. A line comment runs to the end of
// its line, so whatever follows must start a new one, even where the list would have fitted;
// joined up, the next item would become part of the comment.
TEST(WidthLayout, CommentsStayWhereTheAuthorPutThem) {
  // In the first row "SELECT a, b" would fit easily, yet it breaks because b may not follow "--
  // why" on the same line. In the row with the leading comma, the comma comes after the comment in
  // the input and keeps that place in the order of tokens, so it opens the line of b instead of
  // closing that of a. A block comment inside an expression has an end of its own and forces no
  // break. The glued row sets its own tab unit, and its expected text mixes tabs of indentation
  // with tabs that belong to the comment.
  check_cases({
      {"a comment after code stays after it and breaks its list", "select a, -- why\n b from t;",
       "SELECT\n    a, -- why\n    b\nFROM t;\n"},
      {"comments on their own lines, at the indentation of what follows",
       "-- lead\nselect a\n  /* the source */\nfrom t; /* end */\n",
       "-- lead\nSELECT a\n/* the source */\nFROM t; /* end */\n"},
      {"a line comment inside brackets", "select f(a, -- first\n b) from t;",
       "SELECT\n    f(\n        a, -- first\n        b\n    )\nFROM t;\n"},
      {"a comma that a comment leaves at the start of a line leads the next item",
       "select a\n-- c\n, b from t;", "SELECT\n    a\n    -- c\n    , b\nFROM t;\n"},
      {"an inline block comment", "select a /* x */ + b from t;",
       "SELECT a /* x */ + b\nFROM t;\n"},
      {"a comment that ends the text with CR CR keeps both (the rules read no line break there)",
       "select 1 --a\r\r", "SELECT\n    1 --a\r\r\n", 88, "snowflake"},
      {"a line broken after a comment on its own line does not hang",
       "vacuum full\n/* a comment that takes most of the line */analyze_this_table_now",
       "VACUUM FULL\n/* a comment that takes most of the line */\nanalyze_this_table_now\n", 40},
      {"a token glued to a comment on its own line is laid out as if spaced",
       "[/\n/**/*//\t\t\t\t\t\t\t", "[\n\t/\n\t/**/\n\t* //\t\t\t\t\t\t\t\n", 40, "clickhouse",
       "upper", "\t"},
      {"a comment alone", "  -- only this", "-- only this\n"},
  });
}

// Gathers what the layout takes over from the input rather than deciding itself: blank lines
// between statements, regions switched off by a comment, line breaks within strings, and how the
// text begins and ends.
TEST(WidthLayout, BlankLinesRegionsAndTheEnds) {
  // Four line breaks after "select 1;" shrink to two, which is one blank line, and the single
  // break before "select 3;" adds none. Between the off and on comments everything stays as typed,
  // odd spacing and lower case included, while the statements on both sides are laid out. A string
  // that spans lines keeps its second line at its original column, since indenting it would change
  // the string's value; its presence still pushes the select list onto lines of its own.
  check_cases({
      {"one blank line where the author left some, none at the start",
       "\n\nselect 1;\n\n\n\nselect 2;\nselect 3;\n", "SELECT 1;\n\nSELECT 2;\nSELECT 3;\n"},
      {"a region left as written",
       "select  1;\n-- quorlin: off\nselect   x  ,y FROM t;\n-- quorlin: on\nselect  2;\n",
       "SELECT 1;\n-- quorlin: off\nselect   x  ,y FROM t;\n-- quorlin: on\nSELECT 2;\n"},
      {"a region to the end", "select 1;\n/* quorlin: off */ select   2 ;  \n\n",
       "SELECT 1;\n/* quorlin: off */ select   2 ;\n"},
      {"an empty text stays empty", "", ""},
      {"one line break at the end, none added to a text of blanks", "select 1", "SELECT 1\n"},
      {"strings keep their lines, which break the lists around them",
       "select 'a\n  b' as s, $$ x\n y $$ from t;",
       "SELECT\n    'a\n  b' AS s,\n    $$ x\n y $$\nFROM t;\n", 88, "postgresql"},
  });
}

// Templates are laid out without being expanded, so a tag has to be placed by its role: {{ ... }}
// stands for a word or a part of one, while block tags such as {% if %} take a line of their own.
TEST(WidthLayout, DbtModelWithTemplates) {
  // The lines of the block tags force breaks that the width would not. "WHERE a = 1" with its two
  // conditions is far below 88 columns, yet it is split because {% if x %} needs its own line
  // inside the clause, and the tags then take the indentation of the conditions. In the first row
  // the tags inside the CTE break its bracket in the same way. amount_{{ var('currency') }} must
  // come out with no blank in the middle, or one name would become two tokens.
  check_cases({
      {"config, a CTE, block tags on their own lines, a template inside a name",
       "{{ config(materialized='table') }}\n\nwith src as (select * from {{ ref('raw_orders') "
       "}}\n{% if is_incremental() %} where updated_at > (select max(updated_at) from {{ this }}) "
       "{% endif %}\n) select id, amount_{{ var('currency') }} from src\n",
       "{{ config(materialized='table') }}\n\nWITH src AS (\n    SELECT *\n    FROM {{ "
       "ref('raw_orders') }}\n    {% if is_incremental() %}\n    WHERE updated_at > (SELECT "
       "max(updated_at) FROM {{ this }})\n    {% endif %}\n)\nSELECT id, amount_{{ var('currency') "
       "}}\nFROM src\n"},
      {"an include where an operand is due is a word; elsewhere it takes a line",
       "select a from t where {{ run_rnk }} = {% include \"foobar.sql\" %} and b = 1\n{% "
       "include \"filters.sql\" %}\norder by a",
       "SELECT a\nFROM t\nWHERE {{ run_rnk }} = {% include \"foobar.sql\" %} AND b = 1\n{% "
       "include \"filters.sql\" %}\nORDER BY a\n"},
      {"the tags of a block inside a clause stand at its content's indentation",
       "select * from t where a = 1 {% if x %} and b = 2 {% else %} and c = 3 {% endif %}\n"
       "select a, {% for c in cols %} {{ c }}, {% endfor %} b from u",
       "SELECT *\nFROM t\nWHERE\n    a = 1\n    {% if x %}\n    AND b = 2\n    {% else %}\n    AND "
       "c = 3\n    {% endif %}\nSELECT\n    a,\n    {% for c in cols %}\n    {{ c }},\n    {% "
       "endfor %}\n    b\nFROM u\n"},
      {"a template comment is a comment", "select a {# why #} from t",
       "SELECT a {# why #}\nFROM t\n"},
  });
}

// Procedural code nests statements within statements, so indentation follows the blocks that are
// open as well as the clauses. The rules differ per dialect, which is why most rows name one: an
// IF in T-SQL governs a single statement or a BEGIN block, while elsewhere THEN opens a body that
// END IF closes.
TEST(WidthLayout, ProceduresAndBatches) {
  // In the first row IF, its BEGIN and its END stand at column 4 within the procedure's block and
  // SELECT 1 at 8; the outer END returns to 0. A CASE statement goes deeper: CASE at 4, WHEN at 8,
  // its statements at 12. In the load_cases row the head ends on column 75 and " AS" would reach
  // 78, over the limit of 76, so AS gets a line. Several rows check that a block is not opened by
  // mistake, as for BEGIN TRANSACTION or a variable called repeat; a false opening would indent
  // all that follows.
  check_cases({
      {"a T-SQL procedure: BEGIN ... END one unit deeper, GO at column 0",
       "CREATE PROCEDURE dbo.p @a INT AS BEGIN SET NOCOUNT ON; IF @a > 0 BEGIN SELECT 1; END ELSE "
       "BEGIN SELECT 2; END END\nGO\nSELECT 3\nGO\n",
       "CREATE PROCEDURE dbo.p @a INT AS\nBEGIN\n    SET NOCOUNT ON;\n    IF @a > 0\n    BEGIN\n "
       "       SELECT 1;\n    END\n    ELSE\n    BEGIN\n        SELECT 2;\n    "
       "END\nEND\nGO\nSELECT "
       "3\nGO\n",
       88, "mssql"},
      {"parameters that do not fit",
       "CREATE PROCEDURE [dbo].[TEST] (@id UNIQUEIDENTIFIER NULL = NULL, @bar NVARCHAR(32) NULL = "
       "NULL) AS SELECT 1;",
       "CREATE PROCEDURE [dbo].[TEST] (\n    @id UNIQUEIDENTIFIER NULL = NULL,\n    @bar "
       "NVARCHAR(32) NULL = NULL\n) AS\nSELECT 1;\n",
       60, "mssql"},
      {"the AS before a procedure's body starts its line at column 0 where it breaks",
       "create or alter procedure dbo.load_cases (@apple int, @orange varchar(100)) as insert "
       "into t (a) select @apple;",
       "CREATE OR ALTER PROCEDURE dbo.load_cases (@apple int, @orange varchar(100))\nAS\nINSERT "
       "INTO t (a)\nSELECT @apple;\n",
       76, "mssql"},
      {"T-SQL's OUTPUT of a DML statement is a clause, a procedure's OUTPUT parameter is not",
       "delete t output deleted.id where a = 1; exec p @x output;",
       "DELETE t\nOUTPUT deleted.id\nWHERE a = 1;\nEXEC p @x OUTPUT;\n", 88, "mssql"},
      {"a ';' inside a bracket that closes soon parts its items; an unclosed one ends the "
       "statement",
       "select * from OPENROWSET('Microsoft.Jet.OLEDB.4.0', 'C:\\data\\n.mdb';'admin';'', "
       "Customers) as a; select f(a; select 1;",
       "SELECT *\nFROM OPENROWSET(\n    'Microsoft.Jet.OLEDB.4.0',\n    'C:\\data\\n.mdb'; "
       "'admin'; '',\n    Customers\n) AS a;\nSELECT f(a;\nSELECT 1;\n",
       56, "mssql"},
      {"T-SQL's IF, ELSE and WHILE with no BEGIN: the statement each governs one unit deeper, "
       "ended by ';', ELSE or the next statement; ELSE IF on one line",
       "IF @a IS NULL SET @a = 1\nSET @b = 2\nIF @c = 1 RETURN ELSE IF @c = 2 SELECT x FROM t "
       "WHERE y = 1 ELSE BEGIN SELECT 2 END\nWHILE @i < 3 SET @i = @i + 1\nIF OBJECT_ID('t') "
       "IS NOT NULL DROP TABLE t; SELECT 3;",
       "IF @a IS NULL\n    SET @a = 1\nSET @b = 2\nIF @c = 1\n    RETURN\nELSE IF @c = 2\n    "
       "SELECT x\n    FROM t\n    WHERE y = 1\nELSE\nBEGIN\n    SELECT 2\nEND\nWHILE @i < 3\n    "
       "SET @i = @i + 1\nIF OBJECT_ID('t') IS NOT NULL\n    DROP TABLE t;\nSELECT 3;\n",
       88, "mssql"},
      {"IF NOT EXISTS with no bracket after it is a phrase, no statement",
       "insert overwrite table foo partition (a = 1) if not exists select a from bar;",
       "INSERT OVERWRITE TABLE foo PARTITION (a = 1) IF NOT EXISTS\nSELECT a\nFROM bar;\n", 88,
       "hive"},
      {"END WHILE and CREATE OR REPLACE after a '/' stay keywords",
       "while x do set x = x - 1; end while;\n/\ncreate or replace view v as select 1;",
       "WHILE x DO\n    SET x = x - 1;\nEND WHILE;\n/\nCREATE OR REPLACE VIEW v AS\nSELECT 1;\n",
       88, "mysql"},
      {"a transaction is no block", "begin transaction; update t set a = 1; commit;",
       "BEGIN TRANSACTION;\nUPDATE t\nSET a = 1;\nCOMMIT;\n"},
      {"IF ... THEN, ELSEIF, ELSE and END IF",
       "begin if (x > 1) then return 1; elseif (x > 0) then return 2; else return 3; end if; end;",
       "BEGIN\n    IF (x > 1) THEN\n        RETURN 1;\n    ELSEIF (x > 0) THEN\n        RETURN "
       "2;\n "
       "   ELSE\n        RETURN 3;\n    END IF;\nEND;\n",
       88, "snowflake"},
      {"loops (LOOP is no keyword: its letters stay)",
       "begin while (x < 10) do x := x + 1; end while; loop break; end loop; end;",
       "BEGIN\n    WHILE (x < 10) DO\n        x := x + 1;\n    END WHILE;\n    loop\n        "
       "break;\n    END loop;\nEND;\n",
       88, "snowflake"},
      {"REPEAT ... UNTIL: the body one unit deeper, UNTIL and END at REPEAT's indentation",
       "repeat set @a = @a + 1; select 1; until @a > 5 and x = 1 end repeat;",
       "repeat\n    SET @a = @a + 1;\n    SELECT 1;\nuntil @a > 5 AND x = 1\nEND repeat;\n", 88,
       "mysql"},
      {"a variable named repeat opens no loop",
       "begin repeat := repeat || 'x'; return repeat; end;",
       "BEGIN\n    repeat := repeat || 'x';\n    RETURN repeat;\nEND;\n", 88, "snowflake"},
      {"a CASE statement: WHEN one unit deeper, its statements two",
       "begin case (v) when 'a' then r := 'was a'; n := n + 1; when 'b' then r := 'was b'; else r "
       ":= 'other'; end case; return r; end;",
       "BEGIN\n    CASE (v)\n        WHEN 'a' THEN\n            r := 'was a';\n            n := n "
       "+ "
       "1;\n        WHEN 'b' THEN\n            r := 'was b';\n        ELSE\n            r := "
       "'other';\n    END CASE;\n    RETURN r;\nEND;\n",
       88, "snowflake"},
      {"GO after COMMIT or ROLLBACK ends a batch (a name elsewhere); FETCH ... FROM a cursor is "
       "one phrase",
       "begin tran\nupdate t set a = 1\nrollback\ngo\nfetch next from c into @a;\nselect go "
       "from t",
       "BEGIN tran\nUPDATE t\nSET a = 1\nROLLBACK\ngo\nFETCH NEXT FROM c INTO @a;\nSELECT "
       "go\nFROM t\n",
       88, "mssql"},
      {"a client's command starts a line and ends at its line's end, its words no keywords (a "
       "backslash in a path starts none)",
       "\\prompt 'From: ' m1\n\\set limit on\nselect 1 as a \\gset\nselect :a;\n\\copy "
       "t (a, b) from stdin\nput file://C:\\temp\\data.csv @s;",
       "\\prompt 'From: ' m1\n\\set limit on\nSELECT 1 AS a\n\\gset\nSELECT "
       ":a;\n\\copy t (a, b) from stdin\nput file://C:\\temp\\data.csv @s;\n",
       88, "postgresql"},
      {"a BEGIN at the end of a command's line: its statements one unit deeper",
       "create trigger trg after insert on t for each row begin insert into log values (new.id); "
       "end;",
       "CREATE TRIGGER trg AFTER INSERT ON t FOR each ROW BEGIN\n    INSERT INTO log\n    VALUES "
       "(new.id);\nEND;\n",
       88, "mysql"},
  });
}

// Most rows use four spaces, so this is where the unit itself varies. The unit counts against the
// width, which means that changing it can move line breaks and not only shift lines sideways.
TEST(WidthLayout, IndentationUnitAndWidth) {
  // "SELECT first_name, last_name, email_address" takes 43 columns, over 40, so the list breaks
  // with any unit, the empty one included. With two spaces the coalesce call on its own line would
  // still take 50, so it breaks a second time. In the ALTER TABLE row the first line ends on
  // column 70 exactly, and NOT NULL moves down together. In the BETWEEN row the range's AND ends
  // its line and the second cast hangs one unit deeper, while the AND that joins the next
  // condition leads its line.
  check_cases({
      {"a tab per level, counted as 4 columns",
       "select first_name, last_name, email_address from customers;",
       "SELECT\n\tfirst_name,\n\tlast_name,\n\temail_address\nFROM customers;\n", 40, "generic",
       "upper", "\t"},
      {"two spaces", "select coalesce(first_value, second_value, third_value) from t;",
       "SELECT\n  coalesce(\n    first_value,\n    second_value,\n    third_value\n  )\nFROM t;\n",
       40, "generic", "upper", "  "},
      {"no unit: the lines break, nothing is indented",
       "select first_name, last_name, email_address from customers;",
       "SELECT\nfirst_name,\nlast_name,\nemail_address\nFROM customers;\n", 40, "generic", "upper",
       ""},
      {"a short bracket with no list in it stays whole; a line that an item continues on is one "
       "unit deeper than the item",
       "select a from t where o_orderdate between cast('1995-01-01' as date) and cast('1996-12-31' "
       "as date) and x = 1; create function f (y int64) as (y);",
       "SELECT a\nFROM t\nWHERE\n    o_orderdate BETWEEN cast('1995-01-01' AS date) AND\n        "
       "cast('1996-12-31' AS date)\n    AND x = 1;\nCREATE FUNCTION f (y int64) AS (y);\n",
       60, "bigquery"},
      {"a clause line with no list breaks where it passes the width, one unit deeper",
       "alter table my_table add column a_rather_long_column_name varchar(100) not null default "
       "'unknown';",
       "ALTER TABLE my_table ADD COLUMN a_rather_long_column_name varchar(100)\n    NOT NULL "
       "DEFAULT 'unknown';\n",
       70},
  });
}

// The words of commands: options, phrases whose words are also clause
// words, and names that are also keywords.
TEST(WidthLayout, CommandsKeepTheirPhrases) {
  // Many rows place a word that normally starts a clause or a statement where it does not, and
  // expect no break there: SET in ALTER VIEW, UPDATE in a trigger's FOR UPDATE, EXECUTE AS among a
  // task's options. Others check that a phrase moves as one: with 72 columns the index's line ends
  // on 71, so KEY INDEX goes down whole rather than leaving KEY behind. Options start lines only
  // when the statement passes its width, as the two CREATE WAREHOUSE rows show, while the body
  // after an event's DO takes its own line although it would fit.
  check_cases({
      {"EXECUTE AS among a command's words is an option, not a statement",
       "create task t1 warehouse = wh1 schedule = '5 MINUTES' execute as user admin_user as "
       "select 1;",
       "CREATE TASK t1\n    WAREHOUSE = wh1\n    schedule = '5 MINUTES'\n    EXECUTE AS user "
       "admin_user AS\nSELECT 1;\n",
       50, "snowflake"},
      {"an INSERT into several tables: its INTOs, WHENs and ELSE start lines, its query ends it",
       "insert overwrite all into t1 values (a, b) into t2 (c) select a, b, c from src; insert "
       "first when a > 1 then into t1 values (a) when a > 0 then into t2 into t3 else into t3 "
       "select * from src; insert into t values (1);",
       "INSERT OVERWRITE ALL\n    INTO t1 VALUES (a, b)\n    INTO t2 (c)\nSELECT a, b, c\nFROM "
       "src;\nINSERT FIRST\n    WHEN a > 1 THEN\n        INTO t1 VALUES (a)\n    WHEN a > 0 "
       "THEN\n        INTO t2\n        INTO t3\n    ELSE\n        INTO t3\nSELECT *\nFROM "
       "src;\nINSERT INTO t\nVALUES (1);\n",
       88, "snowflake"},
      {"a string stays with the word before it (an option's value, a typed literal), an option "
       "after a string starts a line, and AT TIME ZONE stays whole",
       "copy sales from 's3://bucket/path/to/data/' iam_role "
       "'arn:aws:iam::123456789012:role/MyRole' region 'us-east-1'; select * from t where "
       "created_at at time zone 'America/New_York' > date '2024-01-01';",
       "COPY sales\nFROM\n    's3://bucket/path/to/data/'\n    iam_role "
       "'arn:aws:iam::123456789012:role/MyRole'\n    region 'us-east-1';\nSELECT *\nFROM "
       "t\nWHERE\n    created_at at time zone 'America/New_York' >\n        date "
       "'2024-01-01';\n",
       60, "redshift"},
      {"options start lines one unit deeper where the statement passes the width",
       "create warehouse my_wh warehouse_size = 'medium' auto_suspend = 60 auto_resume = true "
       "initially_suspended = true;",
       "CREATE WAREHOUSE my_wh\n    warehouse_size = 'medium'\n    auto_suspend = 60\n    "
       "auto_resume = TRUE\n    initially_suspended = TRUE;\n",
       70, "snowflake"},
      {"a dotted name is one value",
       "create task t1 warehouse = wh1 error_integration = my_db.my_schema.err_int "
       "success_integration = ok_int as select 1;",
       "CREATE TASK t1\n    WAREHOUSE = wh1\n    error_integration = my_db.my_schema.err_int\n    "
       "success_integration = ok_int AS\nSELECT 1;\n",
       70, "snowflake"},
      {"options in a bracket: one per line where it breaks",
       "create stage s url = 's3://bucket/path/' directory = (enable = true auto_refresh = true "
       "notification_integration = 'my_int');",
       "CREATE STAGE s\n    url = 's3://bucket/path/'\n    directory = (\n        enable = TRUE\n "
       "       auto_refresh = TRUE\n        notification_integration = 'my_int'\n    );\n",
       60, "snowflake"},
      {"a statement that fits stays on its line",
       "create warehouse my_wh warehouse_size = 'small';",
       "CREATE WAREHOUSE my_wh warehouse_size = 'small';\n", 88, "snowflake"},
      {"a parameter's default is no option",
       "create procedure p @first_parameter int = 5, @second_parameter varchar(10) = 'x' as "
       "select 1;",
       "CREATE PROCEDURE p @first_parameter int = 5,\n    @second_parameter varchar(10) = 'x' "
       "AS\nSELECT 1;\n",
       50, "mssql"},
      {"SET and UPDATE among an ALTER statement's words start no clause",
       "alter view v1 set owner to some_owner; alter fulltext index on t start update population;",
       "ALTER VIEW v1 SET OWNER TO some_owner;\nALTER fulltext INDEX ON t start UPDATE "
       "population;\n",
       88, "mssql"},
      {"FOR VALUES and DEFAULT EXCEPT are no clauses",
       "create partition function pf (int) as range left for values (1, 100, 1000);\ncreate model "
       "m function f iam_role 'x' hyperparameters default except (k '5');",
       "CREATE PARTITION FUNCTION pf (int) AS range LEFT FOR VALUES (1, 100, 1000);\nCREATE model "
       "m FUNCTION f iam_role 'x' hyperparameters DEFAULT EXCEPT (k '5');\n",
       88, "redshift"},
      {"a CTE's SEARCH ... SET starts no clause; a number stays with the word before it",
       "with recursive t (id) as (select 1 union all select id + 1 from t) search depth first by "
       "id set ordercol select * from t order by ordercol;\nalter table foo add index idx (col_1, "
       "col_2, col_3) key_block_size 8;",
       "WITH RECURSIVE t(id) AS (\n    SELECT 1\n    UNION ALL\n    SELECT id + 1\n    FROM "
       "t\n) search depth first BY id SET ordercol\nSELECT *\nFROM t\nORDER BY "
       "ordercol;\nALTER TABLE foo ADD INDEX idx (col_1, col_2, col_3)\n    key_block_size 8;\n",
       60, "postgresql"},
      {"a query's locking clause and WITH NO DATA start lines (a trigger's FOR UPDATE does not)",
       "create table t1 as select a from t2 with no data;\nselect * from t where id = 1 for no "
       "key update of t skip locked;\ncreate trigger tr on t for update as select 1;",
       "CREATE TABLE t1 AS\nSELECT a\nFROM t2\nWITH NO DATA;\nSELECT *\nFROM t\nWHERE id = "
       "1\nFOR NO KEY UPDATE OF t skip locked;\nCREATE TRIGGER tr ON t FOR UPDATE AS\nSELECT "
       "1;\n",
       88, "postgresql"},
      {"a cursor's query starts its own lines; the settings after an ALTER's SET are a list",
       "declare c cursor local fast_forward for select id, some_column from some_table;\nalter "
       "account set allow_id_token = true, default_ddl_collation = 'en-ci', network_policy = "
       "mypolicy;\nalter session set query_tag = 'x';",
       "DECLARE c cursor local fast_forward FOR\nSELECT id, some_column\nFROM some_table;\nALTER "
       "account SET\n    allow_id_token = TRUE,\n    default_ddl_collation = 'en-ci',\n    "
       "network_policy = mypolicy;\nALTER session SET query_tag = 'x';\n",
       60, "snowflake"},
      {"a lone call in FROM stays on FROM's line, its bracket breaking as a bracket",
       "select * from read_parquet('https://example.com/some/long/path/to/a/file.parquet', "
       "binary_as_string = true) as t;",
       "SELECT *\nFROM read_parquet(\n    "
       "'https://example.com/some/long/path/to/a/file.parquet',\n    binary_as_string = TRUE\n) "
       "AS t;\n",
       60, "duckdb"},
      {"ON UPDATE, ON DELETE and ON COMMIT DELETE ROWS stay whole",
       "create temporary table t (a int, constraint fk foreign key (a) references other_table (id) "
       "on update cascade on delete restrict) on commit delete rows;",
       "CREATE TEMPORARY TABLE t (\n    a int,\n    CONSTRAINT fk FOREIGN KEY (a) REFERENCES "
       "other_table (id)\n        ON UPDATE CASCADE ON DELETE RESTRICT\n) ON COMMIT DELETE ROWS;\n",
       64, "postgresql"},
      {"a command's FROM keeps its phrase on its line; CREATE EXTERNAL DATABASE is an option",
       "create external schema s from data catalog database 'spectrum_db' iam_role "
       "'arn:aws:iam::123456789012:role/MySpectrumRole' create external database if not exists;",
       "CREATE EXTERNAL SCHEMA s\nFROM data catalog DATABASE 'spectrum_db'\n    iam_role "
       "'arn:aws:iam::123456789012:role/MySpectrumRole'\n    CREATE EXTERNAL DATABASE IF NOT "
       "EXISTS;\n",
       60, "redshift"},
      {"FOR EACH ROW stays on one line, and the statement that the trigger runs is one unit "
       "deeper; a keyword keeps the word after it on its line",
       "create trigger a_trigger_with_a_long_name after delete on some_table_name for each row "
       "delete from other_table; create trigger b after delete on t for each row begin delete "
       "from u; end;",
       "CREATE TRIGGER a_trigger_with_a_long_name\n    AFTER DELETE ON some_table_name FOR each "
       "ROW\n    DELETE FROM other_table;\nCREATE TRIGGER b AFTER DELETE ON t FOR each ROW BEGIN\n "
       "   DELETE FROM u;\nEND;\n",
       70, "mysql"},
      {"SCD TYPE and * EXCEPT stay whole, and so does COLUMNS * after a keyword",
       "create flow f as auto cdc into target from stream(u) keys (id) sequence by seq COLUMNS * "
       "except (op, seq) stored as SCD TYPE 2;",
       "CREATE flow f AS auto cdc INTO target\nFROM stream(u) keys (id) SEQUENCE BY seq\n    "
       "COLUMNS * EXCEPT (op, seq) stored AS SCD TYPE 2;\n",
       60, "databricks"},
      {"a PIVOT's FOR starts a line; a name, '=' and a short value stay together; a table's "
       "descendants' '*' stays glued",
       "select year, q1 from sales pivot (sum(sales) as sales for quarter in (1 as q1, 2 as q2, "
       "3 as q3, 4 as q4)); create table all_hits_with_long_name (p date, i int) engine = "
       "distributed(c, d, h); alter publication p add table ghi*, users;",
       "SELECT year, q1\nFROM sales PIVOT (\n    sum(sales) AS sales\n    FOR quarter IN (1 AS q1, "
       "2 AS q2, 3 AS q3, 4 AS q4)\n);\nCREATE TABLE all_hits_with_long_name (p date, i int)\n    "
       "engine = distributed(c, d, h);\nALTER publication p ADD TABLE ghi*, users;\n",
       60, "postgresql"},
      {"KEY INDEX stays whole",
       "CREATE FULLTEXT INDEX ON dbo.test_fulltext_index (id LANGUAGE 'french') KEY INDEX "
       "key_index;",
       "CREATE FULLTEXT INDEX ON dbo.test_fulltext_index (id LANGUAGE 'french')\n    KEY INDEX "
       "key_index;\n",
       72, "mssql"},
      {"a keyword keeps the keyword or the short name after it: ON CLUSTER default, TO db.t",
       "create materialized view if not exists db.table_mv on cluster default to db.target as "
       "select 1;",
       "CREATE MATERIALIZED VIEW IF NOT EXISTS db.table_mv\n    ON CLUSTER default TO db.target "
       "AS\nSELECT 1;\n",
       56, "clickhouse"},
      {"the statement after an event's DO is its body, one unit deeper; DO BEGIN stays whole",
       "create EVENT e on SCHEDULE EVERY 1 DAY do delete from t where a < 1; alter EVENT e "
       "on SCHEDULE EVERY 2 DAY do call p(); create EVENT f on SCHEDULE EVERY 1 DAY do begin "
       "delete from t; end;",
       "CREATE EVENT e ON SCHEDULE EVERY 1 DAY DO\n    DELETE FROM t\n    WHERE a < 1;\nALTER "
       "EVENT e ON SCHEDULE EVERY 2 DAY DO\n    CALL p();\nCREATE EVENT f ON SCHEDULE EVERY 1 "
       "DAY DO BEGIN\n    DELETE FROM t;\nEND;\n",
       88, "mysql"},
  });
}

// The layout depends on the tokens, on blank lines and on which comments
// stood on their own lines: not on the rest of the spacing.
TEST(WidthLayout, SpacingDoesNotChangeTheLayout) {
  // Within a group the spellings hold the same tokens and differ in blanks, line breaks and the
  // letter case of keywords. The comment in the second group stays after "t" in both spellings,
  // since moving it to a line of its own would be a real difference. A group must not be empty,
  // because its first entry is read without a check.
  const std::vector<std::vector<std::string>> spellings = {
      {"select a,b from t where x=1 and y=2;", "SELECT a , b\nFROM t WHERE x = 1\n  AND y = 2 ;",
       "  select\ta,\n\tb\tfrom t\nwhere\n x=1\n and\n y=2;"},
      {"select f(a,b) from t -- c\n;", "select f( a , b )\n  from t -- c\n  ;"},
      {"with a as (select 1) select * from a;", "with a as (\n  select 1\n)\nselect *\nfrom a;"},
  };
  Settings settings = formater_test::loaded_defaults();
  // Only the width is set, so the unit stays the tab of the default record. At 40 columns a clause
  // such as "WHERE x = 1 AND y = 2;" fits on one line, so the line breaks typed inside it have to
  // disappear.
  settings.line_length = 40;
  for (const auto& group : spellings) {
    // The first spelling's result is the reference. The test checks agreement alone, so a layout
    // that is wrong in the same way for all spellings would pass here; the exact texts are pinned
    // by the tables above.
    const auto first = quorlin::formater::format_text(settings, group.front());
    // This stands in the test's own body, so a failure ends the whole test, unlike the same check
    // inside the helper for the tables.
    ASSERT_TRUE(first) << group.front();
    // The loop meets the first spelling again, which costs one more run and also shows that the
    // same input gives the same text twice.
    for (const std::string& other : group) {
      const auto result = quorlin::formater::format_text(settings, other);
      ASSERT_TRUE(result) << other;
      // The spellings differ mainly in whitespace, so the input is printed with its tabs and line
      // breaks escaped; printed raw, two of them would be hard to tell apart.
      EXPECT_EQ(result.value(), first.value()) << visible(other);
    }
  }
}

// Pins the error texts and their order of precedence. A failure comes back in the result and is
// read through error(), so each check first makes sure that there is one. The steps share one
// settings record: the keyword case set halfway through stays in force for all that follows.
TEST(WidthLayout, FailsAsTheOtherLayoutsDo) {
  Settings settings = formater_test::loaded_defaults();
  settings.line_length = 88;
  const auto lexical = quorlin::formater::format_text(settings, "select 'open");
  ASSERT_FALSE(lexical);
  // Positions count from 1 and name the opening quote, not the end of the text: "select " fills
  // columns 1 to 7, so the quote stands at 8.
  EXPECT_EQ(lexical.error(), "Unterminated string literal at Line: 1, Column: 8");
  // The capital letter is what makes this value unsupported; "upper" is accepted elsewhere in the
  // file. The lexical check above had to run before this line to show that error with a valid
  // case.
  settings.keywords_case = "Upper";
  const auto unsupported = quorlin::formater::format_text(settings, "select 1");
  ASSERT_FALSE(unsupported);
  // rfind with position 0 can match only at the start, so this tests a prefix. The text after the
  // first line of the message is left open and may change without breaking the test.
  EXPECT_EQ(unsupported.error().rfind("Unsupported case : Upper in settings :\n", 0), 0u);
  // A lexical error further on wins over the unsupported case.
  const auto both = quorlin::formater::format_text(settings, "select 'open");
  ASSERT_FALSE(both);
  // The keyword at column 1 comes before the quote at column 8, yet the quote is what gets
  // reported. The order of the text therefore does not decide which error wins, and a change that
  // applies the case while still reading tokens would break this.
  EXPECT_EQ(both.error(), "Unterminated string literal at Line: 1, Column: 8");
  // A text with no keyword acting as one is laid out whatever the case.
  const auto names = quorlin::formater::format_text(settings, "a.b");
  ASSERT_TRUE(names);
  // The settings still hold the refused case, and "select 1" failed with them. Here no word needs
  // its case changed, so the value is never objected to; checking it up front would make this text
  // fail.
  EXPECT_EQ(names.value(), "a.b\n");
}

// Guards the boundary between the layouts: work on the width-aware one must not alter what users
// who never set a width get.
TEST(WidthLayout, TheOtherLayoutsIgnoreNoSettingOfTheirs) {
  // line_length left at 0 keeps the default layout byte for byte.
  Settings settings = formater_test::loaded_defaults();
  const auto plain = quorlin::formater::format_text(settings, "select a from t;");
  ASSERT_TRUE(plain);
  // The blank after "a" and the second line break at the end belong to the default layout's
  // output, so they must not be tidied out of this literal. With a width set, the tables above
  // expect a short query like this as "SELECT a" and "FROM t;" on two lines, with no trailing
  // blank and one final line break.
  EXPECT_EQ(plain.value(), "SELECT\n\ta \nFROM\n\tt;\n\n");
}

}  // namespace
