-- +vorrel NO TRANSACTION
-- +vorrel Up
-- +vorrel StatementBegin
CREATE FUNCTION f() RETURNS int AS $$ BEGIN RETURN 1; END $$ LANGUAGE plpgsql;
-- +vorrel StatementEnd
SELECT 1; -- done
-- +vorrel Down
-- +vorrel StatementBegin
DROP FUNCTION f;
-- +vorrel StatementEnd
