-- daily report
SELECT id, name
FROM users u
WHERE u.active = 1
  AND u.created_at >= '2024-01-01';

insert into log (id, msg) values (1, 'it''s done');
