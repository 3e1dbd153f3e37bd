// The donor of a precompiled header has to compile something.
