// The start-up floor: a program that does nothing, linked with exactly the
// libraries the tool links (libldap, liblber, libssl, libcrypto and the C++
// runtime), so that it pays the same loading and relocation costs.
int main() { return 0; }
