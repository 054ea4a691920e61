#!/usr/bin/env python3
"""Generates a deterministic corpus of realistic SQL for the benchmarks.

    gen_corpus.py OUT_DIR [--seed N] [--files N] [--big]
    gen_corpus.py --gitignore TREE [--seed N]


OUT_DIR/repo/   many small .sql files in nested folders like a real repository,
                plus a few large ones (default: 2,400 files, about 55 MB)
OUT_DIR/big/    single files of 1 MB, 10 MB and 100 MB (with --big)

--gitignore lays out, in an existing TREE (a copy of OUT_DIR/repo), the
ignore files of a repository: a `.git` folder, a `.gitignore` in the tree and
in every folder below it, and `.git/info/exclude`, with patterns of every kind
(anchored, negated, `**`, classes, folders only) that leave out none of the
generated .sql files, so that a run that respects them formats the same files.

The same seed always gives the same bytes. Every file tokenizes under the
generic rules: the flavour of several databases (PostgreSQL casts and dollar
bodies, MySQL backquotes, T-SQL variables, Snowflake paths, BigQuery table
paths, dbt templates) is written in forms the generic rules accept.
A stamp file records the parameters so that a second call with the same ones
does nothing.
"""

import argparse
import os
import random
import sys

VERSION = 4

FIRST = ["anna", "bert", "chloé", "dmitri", "emma", "farid", "grace", "hiro", "ines", "jonas",
         "kofi", "lena", "marta", "nils", "olga", "pablo", "quinn", "rosa", "sven", "tariq"]
LAST = ["O'Brien", "Smith", "Müller", "García", "Nguyen", "D'Angelo", "Kowalski", "Rossi",
        "Johansson", "Yamamoto", "Okafor", "Dubois", "Silva", "Novák", "Kim"]
TABLES = ["customers", "orders", "order_items", "products", "payments", "shipments",
          "invoices", "accounts", "events", "sessions", "users", "inventory", "suppliers",
          "regions", "campaigns", "clicks", "refunds", "subscriptions", "employees", "departments"]
COLUMNS = ["id", "customer_id", "order_id", "product_id", "amount", "quantity", "price",
           "created_at", "updated_at", "status", "region_id", "email", "name", "category",
           "discount", "currency", "country", "is_active", "score", "total", "user_id",
           "session_id", "event_type", "payload", "supplier_id", "department_id", "salary"]
TYPES = ["INTEGER", "BIGINT", "VARCHAR(255)", "TEXT", "NUMERIC(12, 2)", "DECIMAL(18,4)",
         "TIMESTAMP", "DATE", "BOOLEAN", "DOUBLE PRECISION", "CHAR(3)", "JSONB", "SMALLINT"]
FUNCS = ["SUM", "AVG", "MIN", "MAX", "COUNT"]
STATUSES = ["new", "paid", "shipped", "cancelled", "refunded", "on hold", "it''s late"]
WINDOW_FUNCS = ["ROW_NUMBER()", "RANK()", "DENSE_RANK()", "LAG({c})", "LEAD({c}, 1)",
                "SUM({c})", "AVG({c})", "FIRST_VALUE({c})"]


class Writer:
    """Builds SQL text with a random but reproducible style."""

    def __init__(self, rng):
        self.r = rng

    def kw(self, word):
        # Real files mix keyword case; the formatter has to recase them.
        style = self.r.random()
        if style < 0.6:
            return word.upper()
        if style < 0.9:
            return word.lower()
        return word.capitalize()

    def ws(self):
        return self.r.choice([" ", " ", " ", "  ", "\n    ", "\n", "\t"])

    def col(self, alias=None):
        c = self.r.choice(COLUMNS)
        return f"{alias}.{c}" if alias else c

    def table(self):
        return self.r.choice(TABLES)

    def string(self):
        r = self.r
        kind = r.random()
        if kind < 0.4:
            return "'" + r.choice(STATUSES) + "'"
        if kind < 0.7:
            name = r.choice(FIRST) + " " + r.choice(LAST).replace("'", "''")
            return "'" + name + "'"
        if kind < 0.85:
            return f"'{2015 + r.randrange(10)}-{1 + r.randrange(12):02d}-{1 + r.randrange(28):02d}'"
        return "'" + r.choice(FIRST) + "@example.com'"

    def literal(self):
        r = self.r
        kind = r.random()
        if kind < 0.4:
            return str(r.randrange(100000))
        if kind < 0.6:
            return f"{r.randrange(10000)}.{r.randrange(100):02d}"
        if kind < 0.9:
            return self.string()
        return self.r.choice(["NULL", "TRUE", "FALSE", "CURRENT_DATE", "1e3"])

    def condition(self, alias, depth=0):
        r = self.r
        k = self.kw
        kind = r.random()
        c = self.col(alias)
        if kind < 0.25:
            return f"{c} = {self.literal()}"
        if kind < 0.4:
            return f"{c} {r.choice(['>', '<', '>=', '<=', '<>', '!='])} {self.literal()}"
        if kind < 0.5:
            return f"{c} {k('between')} {r.randrange(100)} {k('and')} {100 + r.randrange(1000)}"
        if kind < 0.6:
            items = ", ".join(self.string() for _ in range(1 + r.randrange(5)))
            return f"{c} {k('in')} ({items})"
        if kind < 0.7:
            return f"{c} {k('is')} {k('not')} {k('null')}"
        if kind < 0.78:
            return f"{c} {k('like')} '%{r.choice(FIRST)}%'"
        if kind < 0.88 and depth < 2:
            t = self.table()
            return (f"{c} {k('in')} ({k('select')} {self.col('s')} {k('from')} {t} s "
                    f"{k('where')} {self.condition('s', depth + 1)})")
        if kind < 0.95 and depth < 2:
            t = self.table()
            return (f"{k('exists')} ({k('select')} 1 {k('from')} {t} x {k('where')} "
                    f"x.id = {c} {k('and')} {self.condition('x', depth + 1)})")
        return f"({self.condition(alias, depth + 1)} {k('or')} {self.condition(alias, depth + 1)})"

    def expr(self, alias):
        r = self.r
        k = self.kw
        kind = r.random()
        if kind < 0.45:
            return self.col(alias)
        if kind < 0.6:
            return f"{r.choice(FUNCS)}({self.col(alias)}) {k('as')} {r.choice(COLUMNS)}_agg"
        if kind < 0.72:
            whens = " ".join(
                f"{k('when')} {self.condition(alias, 2)} {k('then')} {self.literal()}"
                for _ in range(1 + r.randrange(3)))
            return f"{k('case')} {whens} {k('else')} {self.literal()} {k('end')} {k('as')} bucket"
        if kind < 0.82:
            wf = r.choice(WINDOW_FUNCS).format(c=self.col(alias))
            order = f"{k('order by')} {self.col(alias)} {r.choice(['', k('desc'), k('asc')])}".rstrip()
            return (f"{wf} {k('over')} ({k('partition by')} {self.col(alias)} {order}) "
                    f"{k('as')} rn")
        if kind < 0.9:
            return f"{k('coalesce')}({self.col(alias)}, {self.literal()})"
        return f"{self.col(alias)} * {self.literal()} + {r.randrange(10)}"

    def select(self, depth=0):
        r = self.r
        k = self.kw
        a = "t0"
        cols = ("," + self.ws()).join(self.expr(r.choice([a, "t1"])) for _ in range(2 + r.randrange(8)))
        parts = [f"{k('select')}{self.ws()}{cols}", f"{k('from')} {self.table()} {a}"]
        for i in range(r.randrange(4)):
            join = r.choice(["join", "left join", "inner join", "left outer join", "cross join"])
            if join == "cross join":
                parts.append(f"{k(join)} {self.table()} t{i + 1}")
            else:
                parts.append(f"{k(join)} {self.table()} t{i + 1} {k('on')} t{i + 1}.{self.col()} = {a}.id")
        if depth < 1 and r.random() < 0.25:
            parts.append(f"{k('join')} ({self.select(depth + 1)}) sub {k('on')} sub.id = {a}.id")
        if r.random() < 0.85:
            conds = f" {k('and')} ".join(self.condition(a) for _ in range(1 + r.randrange(4)))
            parts.append(f"{k('where')} {conds}")
        if r.random() < 0.4:
            parts.append(f"{k('group by')} {self.col(a)}, {self.col(a)}")
            if r.random() < 0.4:
                parts.append(f"{k('having')} {k('count')}(*) > {r.randrange(10)}")
        if r.random() < 0.5:
            parts.append(f"{k('order by')} {self.col(a)} {k(r.choice(['asc', 'desc']))}")
        if r.random() < 0.3:
            parts.append(f"{k('limit')} {r.randrange(1, 1000)}")
        return self.ws().join(parts)

    def cte(self):
        k = self.kw
        n = 1 + self.r.randrange(3)
        ctes = ("," + self.ws()).join(f"c{i} {k('as')} ({self.ws()}{self.select(1)}{self.ws()})" for i in range(n))
        return f"{k('with')} {ctes}\n{self.select()}"

    def insert(self):
        r = self.r
        k = self.kw
        cols = r.sample(COLUMNS, 3 + r.randrange(5))
        rows = []
        for _ in range(5 + r.randrange(120)):
            rows.append("(" + ", ".join(self.literal() for _ in cols) + ")")
        return (f"{k('insert into')} {self.table()} ({', '.join(cols)}) {k('values')}\n"
                + ",\n".join(rows))

    def create_table(self):
        r = self.r
        k = self.kw
        cols = r.sample(COLUMNS, 4 + r.randrange(10))
        lines = [f"    {c} {r.choice(TYPES)}" + (f" {k('not null')}" if r.random() < 0.4 else "")
                 + (f" {k('default')} {self.literal()}" if r.random() < 0.15 else "")
                 for c in cols]
        lines.append(f"    {k('primary key')} ({cols[0]})")
        if r.random() < 0.4:
            lines.append(f"    {k('constraint')} fk_{cols[1]} {k('foreign key')} ({cols[1]}) "
                         f"{k('references')} {self.table()} (id)")
        return f"{k('create table')} {k('if not exists')} {self.table()}_{r.randrange(100)} (\n" + ",\n".join(lines) + "\n)"

    def ddl_misc(self):
        r = self.r
        k = self.kw
        t = self.table()
        kind = r.random()
        if kind < 0.3:
            return f"{k('create index')} idx_{t}_{r.randrange(100)} {k('on')} {t} ({self.col()}, {self.col()})"
        if kind < 0.55:
            return f"{k('alter table')} {t} {k('add column')} {self.col()}_{r.randrange(9)} {r.choice(TYPES)}"
        if kind < 0.75:
            sets = ", ".join(f"{self.col()} = {self.literal()}" for _ in range(1 + r.randrange(3)))
            return f"{k('update')} {t} {k('set')} {sets} {k('where')} {self.condition(None)}"
        if kind < 0.9:
            return f"{k('delete from')} {t} {k('where')} {self.condition(None)}"
        return f"{k('create view')} v_{t} {k('as')}\n{self.select()}"

    # Dialect flavours, written so that the generic rules still read them.
    def postgres(self):
        r = self.r
        k = self.kw
        kind = r.random()
        if kind < 0.5:
            return (f"{k('select')} payload->>'{self.col()}' {k('as')} v, created_at::date, "
                    f"amount::numeric(10,2) {k('from')} {self.table()} {k('where')} name {k('ilike')} "
                    f"'%{r.choice(FIRST)}%' {k('and')} id = $1")
        return (f"{k('create or replace function')} f_{r.randrange(1000)}(p_id {k('integer')}) "
                f"{k('returns')} {k('integer')} {k('as')} $$\n{k('begin')}\n  {k('return')} "
                f"({k('select')} {k('count')}(*) {k('from')} {self.table()} {k('where')} id = p_id);\n"
                f"{k('end')};\n$$ {k('language')} plpgsql")

    def mysql(self):
        r = self.r
        k = self.kw
        if r.random() < 0.5:
            cols = r.sample(COLUMNS, 4)
            body = ",\n  ".join(f"`{c}` {r.choice(TYPES)}" for c in cols)
            return (f"{k('create table')} `{self.table()}` (\n  `id` {k('int')} {k('not null')} "
                    f"AUTO_INCREMENT,\n  {body},\n  {k('primary key')} (`id`)\n) ENGINE=InnoDB "
                    f"{k('default')} CHARSET=utf8mb4")
        return (f"{k('select')} `{self.col()}`, `{self.col()}` {k('from')} `{self.table()}` "
                f"{k('where')} `status` = 'it\\'s' {k('limit')} 10, 20")

    def tsql(self):
        k = self.kw
        t = self.table()
        return (f"{k('declare')} @cutoff {k('date')} = '2024-01-01';\n"
                f"{k('select')} {k('top')} 100 {self.col('o')}, {self.col('o')} {k('from')} dbo.{t} o "
                f"{k('where')} o.created_at >= @cutoff {k('and')} o.{self.col()} = N'{self.r.choice(FIRST)}'")

    def snowflake(self):
        k = self.kw
        return (f"{k('select')} v:customer.name::string {k('as')} name, v:amount::number(10,2), "
                f"{self.expr('t')} {k('from')} raw.{self.table()} t "
                f"{k('qualify')} {k('row_number')}() {k('over')} ({k('partition by')} t.id "
                f"{k('order by')} t.updated_at {k('desc')}) = 1")

    def bigquery(self):
        k = self.kw
        return (f"{k('select')} * {k('from')} `my-project.analytics.{self.table()}` "
                f"{k('where')} _PARTITIONTIME >= TIMESTAMP('2024-01-01') {k('and')} {self.condition(None)}")

    def dbt(self):
        r = self.r
        k = self.kw
        return ("{{ config(materialized='incremental', unique_key='id') }}\n\n"
                f"{k('select')} {self.col('s')}, {self.col('s')} {k('from')} "
                f"{{{{ ref('stg_{self.table()}') }}}} s\n"
                "{% if is_incremental() %}\n"
                f"{k('where')} s.updated_at > ({k('select')} {k('max')}(updated_at) {k('from')} {{{{ this }}}})\n"
                "{% endif %}" + (f"\n{{# {r.choice(FIRST)}: keep in sync with the source #}}" if r.random() < 0.3 else ""))

    def comment(self):
        r = self.r
        words = " ".join(r.choice(COLUMNS + TABLES + FIRST) for _ in range(3 + r.randrange(10)))
        if r.random() < 0.7:
            return f"-- {words}\n"
        return f"/*\n * {words}\n * {r.choice(['TODO', 'NOTE', 'owner'])}: {r.choice(FIRST)}\n */\n"

    def statement(self):
        r = self.r
        roll = r.random()
        if roll < 0.30:
            s = self.select()
        elif roll < 0.42:
            s = self.cte()
        elif roll < 0.52:
            s = self.insert()
        elif roll < 0.60:
            s = self.create_table()
        elif roll < 0.70:
            s = self.ddl_misc()
        else:
            s = r.choice([self.postgres, self.mysql, self.tsql, self.snowflake, self.bigquery, self.dbt])()
            # A dbt model holds one query and no semicolon.
        lead = self.comment() if r.random() < 0.35 else ""
        return lead + s + ";\n\n"

    def dump_statement(self):
        # Large files in a repository are dumps and migrations: mostly data
        # and DDL, some queries. (Every SELECT raises the formatter's level and
        # only a semicolon lowers it, by one: statements without SELECT keep
        # the level of a long file bounded, as in real dumps.)
        r = self.r
        roll = r.random()
        if roll < 0.45:
            s = self.insert()
        elif roll < 0.65:
            s = self.create_table()
        elif roll < 0.80:
            s = self.ddl_misc()
        elif roll < 0.92:
            s = self.select(1)
        else:
            s = r.choice([self.postgres, self.mysql, self.tsql])()
        lead = self.comment() if r.random() < 0.2 else ""
        return lead + s + ";\n\n"

    def file_text(self, target_bytes, dump=False):
        out = []
        size = 0
        while size < target_bytes:
            s = self.dump_statement() if dump else self.statement()
            out.append(s)
            size += len(s.encode())
        return "".join(out)


FOLDERS = ["models/staging", "models/marts/finance", "models/marts/sales", "migrations",
           "reports/daily", "reports/monthly", "analytics/adhoc", "etl/load", "etl/transform",
           "schema", "seeds", "procedures", "tests/data"]


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write(text)


def gen_repo(out, seed, files):
    r = random.Random(seed)
    w = Writer(r)
    total = 0
    large = max(4, files // 300)
    for i in range(files):
        folder = FOLDERS[i % len(FOLDERS)]
        if i < large:
            size = 2_000_000 + r.randrange(2_000_000)  # a few large dumps and migrations
            name = f"{folder}/dump_{i:04d}.sql"
        else:
            # Small files: log-normal around 12 KB, like a repository of models.
            size = int(min(200_000, max(300, r.lognormvariate(9.2, 0.8))))
            name = f"{folder}/{r.choice(TABLES)}_{i:04d}.sql"
        text = w.file_text(size, dump=i < large)
        write(os.path.join(out, name), text)
        total += len(text.encode())
    return total


def gen_big(out, seed):
    # A pool of statements repeated in a seeded order: 100 MB in a few seconds.
    r = random.Random(seed + 1)
    w = Writer(r)
    pool = [w.dump_statement() for _ in range(4000)]
    for label, size in (("1mb", 1 << 20), ("10mb", 10 << 20), ("100mb", 100 << 20)):
        path = os.path.join(out, f"big_{label}.sql")
        os.makedirs(out, exist_ok=True)
        written = 0
        with open(path, "w", encoding="utf-8", newline="") as f:
            chunk = []
            while written < size:
                s = pool[r.randrange(len(pool))]
                chunk.append(s)
                written += len(s.encode())
                if len(chunk) >= 1000:
                    f.write("".join(chunk))
                    chunk = []
            f.write("".join(chunk))


# Ignore patterns as a dbt or migration repository holds them; none matches a
# file of gen_repo (whose names are TABLE_NNNN.sql and dump_NNNN.sql).
TOP_IGNORES = ["target/", "dbt_packages/", "logs/", "*.tmp.sql", "/local_*.sql", ".venv/",
               "**/__pycache__/", "!/target/keep/"]
FOLDER_IGNORES = ["scratch_*.sql", "!keep_*.sql", "**/backup/", "[0-9][0-9]*_old.sql",
                  "build/**", "*.sql.orig", "/draft?.sql", "[!a-z]*.bak", "notes\\ *.sql",
                  "*~"]


def lay_out_gitignore(tree, seed):
    r = random.Random(seed + 2)
    os.makedirs(os.path.join(tree, ".git", "info"), exist_ok=True)
    write(os.path.join(tree, ".git", "info", "exclude"), "# local\n*.swp\n/scratch/\n")
    write(os.path.join(tree, ".gitignore"), "\n".join(TOP_IGNORES) + "\n")
    folders = 0
    for root, dirs, _ in os.walk(tree):
        dirs[:] = sorted(d for d in dirs if d != ".git")
        for d in dirs:
            lines = r.sample(FOLDER_IGNORES, 3 + r.randrange(4))
            write(os.path.join(root, d, ".gitignore"), "# generated\n" + "\n".join(lines) + "\n")
            folders += 1
    return folders


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--gitignore":
        ap = argparse.ArgumentParser(description="lays out ignore files in a tree")
        ap.add_argument("--gitignore", metavar="TREE", required=True)
        ap.add_argument("--seed", type=int, default=20260401)
        args = ap.parse_args()
        folders = lay_out_gitignore(args.gitignore, args.seed)
        print(f"ignore files: the top and {folders} folders of {args.gitignore}")
        return 0
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("out")
    ap.add_argument("--seed", type=int, default=20260401)
    ap.add_argument("--files", type=int, default=2400)
    ap.add_argument("--big", action="store_true", help="also write the 1/10/100 MB files")
    args = ap.parse_args()

    stamp_path = os.path.join(args.out, "stamp")
    stamp = f"version={VERSION} seed={args.seed} files={args.files} big={args.big}\n"
    try:
        with open(stamp_path) as f:
            if f.read() == stamp:
                print(f"corpus up to date in {args.out}")
                return 0
    except OSError:
        pass
    import shutil
    for sub in ("repo", "big"):
        shutil.rmtree(os.path.join(args.out, sub), ignore_errors=True)
    total = gen_repo(os.path.join(args.out, "repo"), args.seed, args.files)
    if args.big:
        gen_big(os.path.join(args.out, "big"), args.seed)
    with open(stamp_path, "w") as f:
        f.write(stamp)
    print(f"corpus: {args.files} files, {total / 1e6:.1f} MB in {args.out}/repo")
    return 0


if __name__ == "__main__":
    sys.exit(main())
