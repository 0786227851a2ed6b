// Truncated standard normal and Student-t draws. The caller holds R's random-number state.
#ifndef CORVANE_TRUNCATED_H
#define CORVANE_TRUNCATED_H

double rTruncNorm2(double lower, double upper);
double rTruncNorm(double mean, double sd, double lower, double upper);
double rTruncT2(double df, double lower, double upper);

#endif
