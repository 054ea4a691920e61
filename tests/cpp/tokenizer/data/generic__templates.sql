{{ config(materialized='table', tags=["a", 'b']) }}
{% set cols = ['id', "name"] %}
{# a comment with an unbalanced ' quote #}
WITH src AS (
    SELECT {% for c in cols %}{{ c }}{% if not loop.last %}, {% endif %}{% endfor %}
    FROM {{ ref('raw_orders') }}
    WHERE created_at > '{{ var("start") }}'
)
SELECT * FROM src { not a tag } {{ unclosed
