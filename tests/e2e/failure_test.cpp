// Failure injection on the built program: see the tests below.
