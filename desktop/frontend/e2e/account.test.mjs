// WebKit checks of the account dialog: signing in through its labelled
// fields, the unverified account that a refresh later verifies, the form's
// own length limit, and the usage and request-recovery views.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { By } from 'selenium-webdriver';
import { startBrowser } from './harness.mjs';

const kEmail = 'ada@example.com';
const kDay = 86_400_000;

const kSignedOut = { configured: true, backend_url: 'https://accounts.test/v1', authenticated: false, user: null, balance: null };

function signedIn(emailVerified, balance = null) {
  return {
    configured: true,
    backend_url: 'https://accounts.test/v1',
    authenticated: true,
    user: { id: 'u-1', email: kEmail, email_verified: emailVerified },
    balance,
  };
}

// A plan running now, whatever day the check runs on.
function usage() {
  const now = Date.now();
  return {
    available_microcredits: 1_234_567_890,
    held_microcredits: '0',
    balance_microcredits: '1234567890',
    subscription_available_microcredits: '40000000',
    subscriptions: [
      {
        id: 'pro',
        title: 'Pro',
        starts_at: new Date(now - kDay).toISOString(),
        expires_at: new Date(now + 30 * kDay).toISOString(),
        cancelled_at: null,
        base_available_microcredits: 40_000_000,
        quota_microcredits: 100_000_000,
        period_end: new Date(now + 7 * kDay).toISOString(),
        reset_seconds: 604_800,
        allowed_models: ['tarvo-large'],
        usage_windows: [{ duration_seconds: 18_000, available_microcredits: 10, quota_microcredits: 100_000, reset_mode: 'first_use' }],
      },
    ],
  };
}

let browser;

before(async () => {
  browser = await startBrowser();
});

after(async () => {
  await browser?.close();
});

async function openAccountDialog(answers) {
  await browser.open('?window=main', {
    answers: { list_workspaces: [], ...answers },
    storage: { 'tarvo.locale': 'en' },
  });
  await browser.click('.rail-account');
  await browser.waitFor('.account-dialog[role="dialog"]');
}

// Buttons are found by their rendered label, the way a user finds them.
async function clickButton(label) {
  const element = await browser.driver.findElement(
    By.xpath(`//div[contains(@class,'account-dialog')]//button[normalize-space(.)=${JSON.stringify(label)}]`),
  );
  await element.click();
}

// The fields are found through their labels, as a later check of the real
// program types into them.
async function field(label) {
  const labelElement = await browser.waitFor('.account-dialog label', { text: label });
  const id = await labelElement.getAttribute('for');
  return browser.waitFor(`.account-dialog input#${id}`);
}

async function enabledField(label) {
  const input = await field(label);
  await browser.waitUntil(`return !document.getElementById(${JSON.stringify(await input.getAttribute('id'))}).disabled`);
  return input;
}

test('signing in through the dialog sends the typed credentials and closes it for a verified account', async () => {
  await openAccountDialog({ account_status: kSignedOut, account_login: signedIn(true, usage()) });
  await browser.waitFor('.account-compact-card h3', { text: 'Sign in to Tarvo' });
  // Later reads of the account state see the new session.
  await browser.answer('account_status', signedIn(true, usage()));
  await (await enabledField('Email')).sendKeys(`  ${kEmail}`);
  await (await enabledField('Password')).sendKeys('correct horse');
  await clickButton('Sign in');

  assert.deepEqual(await browser.waitForCall('account_login'), { email: kEmail, password: 'correct horse', totpCode: null });
  await browser.waitForGone('.account-dialog');
  await browser.waitFor('.rail-account', { text: kEmail });
  assert.deepEqual(await browser.pageErrors(), []);
});

test('an unverified sign-in keeps the dialog open until a refresh finds the address verified', async () => {
  await openAccountDialog({ account_status: kSignedOut, account_login: signedIn(false), account_refresh: signedIn(true) });
  await (await enabledField('Email')).sendKeys(kEmail);
  await (await enabledField('Password')).sendKeys('correct horse');
  await clickButton('Sign in');

  await browser.waitFor('.account-signed-in .account-unverified', { text: 'Email verification pending' });
  await browser.waitFor('.account-dialog [role="alert"]', { text: 'Verify your email to use AI services.' });
  assert.equal((await browser.calls('account_refresh')).length, 0);

  await clickButton('Refresh status');
  await browser.waitForCall('account_refresh');
  await browser.waitForGone('.account-dialog');
});

test('registering holds back an 11-character password and sends a 12-character one', async () => {
  await openAccountDialog({ account_status: kSignedOut, account_register: null });
  await enabledField('Email');
  await clickButton('Create an account');
  await browser.waitFor('.account-compact-card h3', { text: 'Create account' });
  await (await field('Email')).sendKeys(kEmail);
  const password = await field('Password');
  await password.sendKeys('elevenchars');
  await clickButton('Create account');
  await password.sendKeys('!');
  await clickButton('Create account');

  assert.deepEqual(await browser.waitForCall('account_register'), { email: kEmail, password: 'elevenchars!', locale: 'en' });
  await browser.waitFor('.account-notice', { text: 'If this account can be created, a verification email will be sent.' });
  assert.equal((await browser.calls('account_register')).length, 1);
  await browser.waitFor('.account-compact-card h3', { text: 'Sign in to Tarvo' });
});

test('a verified account shows its usage, and an active interrupted request cannot be released', async () => {
  await openAccountDialog({
    account_status: signedIn(true, usage()),
    account_operations: [
      { operation_hash: 'op-1', scope: 'chat', request_id: 'req-7', state: 'uncertain', active: true, eligible: true, request_key: 'k', created_at: 1, updated_at: 2 },
    ],
    account_check_operation: {
      operation_hash: 'op-1',
      local_state: 'uncertain',
      server_status: 'not_found',
      active: false,
      eligible: true,
      can_release: true,
      requires_abandon_confirmation: false,
    },
  });
  await browser.waitFor('.account-compact-card h3', { text: 'Account & usage' });
  await browser.waitFor('.account-plan .account-limit', { text: 'Plan allowance40% left' });
  await browser.waitFor('.account-plan .account-limit', { text: '5-hour limit<1% left' });
  await browser.waitFor('.account-wallet', { text: '1,234.56 credits' });
  const shortAmount = await browser.waitFor('.account-limit-meta span[title="40 credits"]');
  assert.equal(await browser.text(shortAmount), '40 credits available');

  await clickButton('Request recovery');
  await browser.waitFor('.account-recovery-item', { text: 'Original request ID: req-7' });
  await browser.waitFor('.account-recovery-warning', { text: 'This request is still active. Recovery cannot be cleared.' });
  await clickButton('Check server');
  assert.deepEqual(await browser.waitForCall('account_check_operation'), { operationHash: 'op-1' });
  await browser.waitFor('.account-recovery-item', { text: 'Server status: Not found on the server' });
  const offered = await browser.script(
    "return [...document.querySelectorAll('.account-recovery-item button')].map((b) => b.textContent.trim())",
  );
  assert.deepEqual(offered, ['Check server']);
  await browser.screenshot('account-dialog');
  assert.deepEqual(await browser.pageErrors(), []);
});
