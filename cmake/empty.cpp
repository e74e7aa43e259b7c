// Keeps the application library non-empty before its modules exist.
