
-- daily report
SELECT
	ID,
	NAME
FROM
	users u
WHERE
	u.active = 1
		AND u.created_at >= '2024-01-01';

INSERT INTO LOG (
	ID,
	msg
) VALUES (
	1,
	'it''s done'
);

