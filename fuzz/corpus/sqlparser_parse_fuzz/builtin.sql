-- +vorrel Up
create table users (
  id uuid primary key default uuidv4(),
  email varchar(255) not null unique
);

-- +vorrel Down
drop table if exists users;
