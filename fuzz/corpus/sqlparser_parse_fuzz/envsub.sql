-- +vorrel ENVSUB ON
-- +vorrel Up
SELECT '${HOST:-x}', '${EMPTY-y}', '${HOST:0:1}';
-- +vorrel ENVSUB OFF
SELECT '$HOST';
-- +vorrel Down
SELECT ${NOPE?gone};