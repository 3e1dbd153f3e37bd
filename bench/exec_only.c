/* The reference of bench_cli_start: a program that is started and ends, so
   what is measured beside it is the fork, the exec and the wait alone. */
int main(void) { return 0; }
