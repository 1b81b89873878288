{ DATABASE stores  delimiter | }

grant dba to "informer";
grant connect to "public";

{ TABLE "informer".customer row size = 134 number of columns = 10 index size = 7 }

create table "informer".customer
  (
    customer_num serial not null ,
    fname char(15),
    lname char(15),
    company char(20),
    address1 varchar(20,5),
    city nvarchar(15),
    state char(2),
    zipcode char(5),
    phone char(18) default 'none',
    credit money(8,2),
    primary key (customer_num)  constraint "informer".pk_customer
  ) extent size 16 next size 16 lock mode row;

revoke all on "informer".customer from "public" as "informer";

{ TABLE "informer".orders row size = 80 number of columns = 10 index size = 24 }

create table "informer".orders
  (
    order_num serial not null ,
    order_date date,
    customer_num integer not null ,
    ship_instruct char(40),
    backlog char(1),
    po_num char(10),
    ship_date date,
    ship_weight decimal(8,2),
    ship_charge money(6,2),
    paid_date date,
    check (ship_weight >= 0.0 ) constraint "informer".ck_weight,
    primary key (order_num)  constraint "informer".pk_orders
  )
  fragment by expression
    partition p_old (order_date < '01/01/2020' ) in dbs.1,
    partition p_new (order_date >= '01/01/2020' ) in dbs.2,
    remainder in dbs.3
  extent size 32 next size 32 lock mode row;

{ TABLE "informer".every_type row size = 900 number of columns = 30 index size = 0 }

create table "informer".every_type
  (
    c_char char(10),
    c_nchar nchar(10),
    c_varchar varchar(100),
    c_nvarchar nvarchar(100,10),
    c_lvarchar lvarchar(500),
    c_smallint smallint,
    c_integer integer,
    c_int8 int8,
    c_bigint bigint,
    c_serial8 serial8,
    c_bigserial bigserial,
    c_smallfloat smallfloat,
    c_float float,
    c_decimal decimal(16),
    c_decimal2 decimal(12,4),
    c_money money(16,2),
    c_date date default today,
    c_dt datetime year to fraction(3) default current year to fraction(3),
    c_dt2 datetime hour to second,
    c_iv interval day(5) to second,
    c_iv2 interval year(4) to month,
    c_bool boolean,
    c_byte byte in table,
    c_text text,
    c_blob blob,
    c_clob clob,
    c_user char(32) default user,
    c_site char(128) default dbservername
  ) with crcols put c_blob in (sbspace1) (extent size 100, keep access time, log),
      c_clob in (sbspace1)
  fragment by round robin in dbs1, dbs2
  extent size 64 next size 64 lock mode page;

{ TABLE "informer".items row size = 20 number of columns = 4 index size = 20 }

create table "informer".items
  (
    item_num smallint,
    order_num integer,
    quantity smallint check (quantity >= 1) ,
    total_price money(8,2),
    unique (item_num, order_num),
    foreign key (order_num) references "informer".orders  constraint "informer".fk_orders
  ) partition by range (item_num min 0 max 1000) in dbs1, dbs2 remainder in dbs3;

create index "informer".ix_items on "informer".items (order_num desc) using btree in idxdbs;
create unique index "informer".ix_cust on "informer".customer (lname, fname) using btree;
create synonym "informer".client for "informer".customer;

grant select on "informer".customer to "public" as "informer";
grant update(fname, lname), insert, delete, index on "informer".orders to "clerk" with grant option;
grant execute on "informer".price_list to "public";

start violations for "informer".orders using orders_vio, orders_dia max rows 100;
stop violations for "informer".orders;
