// Program entry of brenmoorDataServer.
int main() { return 0; }
