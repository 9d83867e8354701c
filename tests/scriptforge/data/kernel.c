/* A plain compute-script kernel that calls into the builtins library. */
typedef struct rs_allocation rs_allocation;
int rsGetElementAt_int(const rs_allocation* a, unsigned int x, unsigned int y);
void rsSetElementAt_int(rs_allocation* a, int v, unsigned int x, unsigned int y);
float rsClamp(float v, float lo, float hi);

void root(rs_allocation* out, const rs_allocation* in, unsigned int x, unsigned int y) {
    rsSetElementAt_int(out, rsGetElementAt_int(in, x, y) * 2, x, y);
}

float clampit(float v) { return rsClamp(v, 0.0f, 1.0f); }
