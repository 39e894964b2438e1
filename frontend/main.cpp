// STUB: replaced by the front end.
int main() { return 1; }
