-- A job still running when the program died leaves its record "Processing";
-- the start-up repair turns it into "Failure" and sets this flag, so that the
-- dashboard can show it as interrupted (its log and Retry offered) rather than
-- as a failure. Every later write of the record by a job clears it.
ALTER TABLE bsp_image ADD COLUMN interrupted INTEGER DEFAULT 0;
