// Holds the precompiled header of the test programs; it has no code of its own.
