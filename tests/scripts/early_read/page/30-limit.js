// How long a greeting may be.
const LIMIT = 3;
