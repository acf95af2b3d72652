select :a, ':b', "c:d", x::int, $$ :e $$, $t$ :f $t$ -- :g
/* :h */ E'\' :i' from t where y=:j and z = :k_1