SELECT $q$it's$q$, $$body$$, $1, :p, ?, @v, @@rowcount, ${var}, {id:UInt32} FROM {{ ref('x') }} {% if a %} {# c #}
