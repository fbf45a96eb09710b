// The checks of a web test: each compares what it got with what it wanted
// (text, or bytes), and the test ends by saying how many held.
export class Checks {
  constructor() {
    this.count = 0;
    this.failures = [];
  }

  expect(what, got, want) {
    ++this.count;
    const same = Buffer.isBuffer(want) ? Buffer.compare(got, want) === 0 : got === want;
    if (!same) {
      this.failures.push(`${what}: got ${JSON.stringify(String(got)).slice(0, 160)}, ` +
                         `wanted ${JSON.stringify(String(want)).slice(0, 160)}`);
    }
  }

  fail(error) { this.failures.push(String(error)); }

  // Prints the failures and the count; the exit status for the test.
  report(title) {
    for (const failure of this.failures.slice(0, 20)) console.log(`FAIL: ${failure}`);
    console.log(`${title}: ${this.count - this.failures.length} of ${this.count} checks hold`);
    return this.failures.length === 0 ? 0 : 1;
  }
}
