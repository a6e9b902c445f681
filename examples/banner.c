/* banner.c: prints the program's sign-on line. */
static const char rcsid[] =
    "$Id: banner.c 1.7 1994/03/12 18:02:11 hartmann Exp $";
static const char revision[] = "$Revision: 1.7 $";

#include <stdio.h>

void banner(void)
{
    printf("Demo utility, %s\n", revision);
}
