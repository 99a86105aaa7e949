// The program of a room's link check: it links the room whole, so the check is that it
// links at all.
int main() { return 0; }
