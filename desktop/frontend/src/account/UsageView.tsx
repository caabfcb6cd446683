// The plan limits and credits of a verified account, from the usage record
// that comes with the account state.

import type { Locale } from '../i18n/translate';
import { useI18n } from '../i18n/I18nProvider';
import type { AccountUsage } from '../services/records';
import { formatCreditsExact, formatCreditsShown, parseMicrocredits, percentLeft } from './amounts';
import { activePlans, formatAccountDate, percentLeftText, planLimitRows, planModels, type LimitName, type LimitRow } from './usagePlans';
import { Disclosure } from '../shell/Disclosure';

const kTexts = {
  label: { en: 'Plan and usage', zh: '套餐与用量' },
  unavailable: { en: 'Usage unavailable. Refresh to try again.', zh: '暂时无法获取用量，请刷新重试。' },
  currentPlan: { en: 'Current plan', zh: '当前套餐' },
  activePlan: { en: 'Active plan', zh: '生效中' },
  allowance: { en: 'Plan allowance', zh: '套餐额度' },
  weekly: { en: 'Weekly limit', zh: '每周限额' },
  fiveHour: { en: '5-hour limit', zh: '5 小时限额' },
  usageLimit: { en: 'Usage limit ', zh: '用量限额 ' },
  limitUnavailable: { en: 'Limit unavailable', zh: '限额不可用' },
  startsOnFirstUse: { en: 'Starts on first use', zh: '首次使用时开始' },
  noActivePlan: { en: 'No active plan', zh: '暂无生效套餐' },
  additional: { en: 'Additional credits', zh: '额外积分' },
  together: {
    en: 'Limits apply together, for models and tasks included in your plan.',
    zh: '各项限额同时生效，适用于套餐包含的模型和任务。',
  },
  details: { en: 'Usage details', zh: '用量明细' },
  available: { en: 'Available', zh: '可用' },
  reserved: { en: 'Reserved', zh: '预留' },
  total: { en: 'Total balance', zh: '总余额' },
  planAvailable: { en: 'Plan available (model and task limits apply)', zh: '套餐可用（受模型和任务限额约束）' },
  models: { en: 'Models: ', zh: '模型：' },
  expiresLine: { en: 'Expires: ', zh: '到期：' },
  reservedNote: {
    en: 'Reserved credits cover processing requests and are not settled charges.',
    zh: '预留积分用于处理中的请求，并非已结算的费用。',
  },
} as const;

type TextKey = keyof typeof kTexts;

const kLeft = { en: (value: string) => `${value}% left`, zh: (value: string) => `剩余 ${value}%` };
const kAvailable = { en: (amount: string) => `${amount} available`, zh: (amount: string) => `可用 ${amount}` };
const kResets = { en: (date: string) => `Resets ${date}`, zh: (date: string) => `${date} 重置` };
const kExpires = { en: (date: string) => `Expires ${date}`, zh: (date: string) => `${date} 到期` };

function limitName(name: LimitName, text: (key: TextKey) => string): string {
  switch (name.kind) {
    case 'allowance':
      return text('allowance');
    case 'weekly':
      return text('weekly');
    case 'five_hour':
      return text('fiveHour');
    case 'named':
      return name.name;
    case 'numbered':
      return `${text('usageLimit')}${name.position}`;
  }
}

function LimitRowView({ row, locale, text }: { row: LimitRow; locale: Locale; text: (key: TextKey) => string }) {
  const shown = percentLeftText(row.available, row.quota);
  const percent = percentLeft(row.available, row.quota);
  const date = formatAccountDate(row.periodEnd, locale);
  let when = '';
  if (date !== undefined) when = (row.resetting ? kResets : kExpires)[locale](date);
  else if (row.startsOnFirstUse) when = text('startsOnFirstUse');
  return (
    <div className="account-limit">
      <div className="account-limit-head">
        <span>{limitName(row.name, text)}</span>
        {shown === undefined ? <span>{text('limitUnavailable')}</span> : <strong>{kLeft[locale](shown)}</strong>}
      </div>
      {percent !== undefined && (
        <div className="account-usage-meter" role="meter" aria-valuemin={0} aria-valuemax={100} aria-valuenow={percent}>
          <span style={{ width: `${percent}%` }} />
        </div>
      )}
      <p className="account-limit-meta">
        <span title={formatCreditsExact(row.available, locale)}>
          {kAvailable[locale](formatCreditsShown(row.available, locale))}
        </span>
        {when !== '' && <span> · {when}</span>}
      </p>
    </div>
  );
}

function exactLine(label: string, value: unknown, locale: Locale) {
  const exact = formatCreditsExact(value, locale);
  if (exact === undefined) return null;
  return <p>{`${label}${locale === 'zh' ? '：' : ': '}${exact}`}</p>;
}

interface Props {
  usage: AccountUsage | null;
  // The time plans are judged active at; the clock when not given.
  now?: number;
}

export function UsageView({ usage, now = Date.now() }: Props) {
  const { locale } = useI18n();
  const text = (key: TextKey) => kTexts[key][locale];
  if (usage === null || typeof usage !== 'object') {
    return (
      <section className="account-usage" aria-label={text('label')}>
        <p role="status">{text('unavailable')}</p>
      </section>
    );
  }
  const plans = activePlans(usage, now);
  const held = parseMicrocredits(usage.held_microcredits);
  const planAmount = usage.subscription_available_microcredits;
  return (
    <section className="account-usage" aria-label={text('label')}>
      {plans.map(({ key, plan }) => (
        <div className="account-plan" key={key}>
          <div className="account-plan-head">
            <h4>{typeof plan.title === 'string' && plan.title !== '' ? plan.title : text('currentPlan')}</h4>
            <span className="account-tag">{text('activePlan')}</span>
          </div>
          {planLimitRows(plan).map((row) => (
            <LimitRowView key={row.key} row={row} locale={locale} text={text} />
          ))}
        </div>
      ))}
      {plans.length === 0 && (
        <div className="account-usage-row">
          <span>{text('currentPlan')}</span>
          <strong>
            {parseMicrocredits(planAmount) === 0n ? text('noActivePlan') : formatCreditsShown(planAmount, locale)}
          </strong>
        </div>
      )}
      <div className="account-usage-row account-wallet">
        <span>{text('additional')}</span>
        <strong>{formatCreditsShown(usage.available_microcredits, locale)}</strong>
      </div>
      {plans.length > 0 && <p className="account-usage-note">{text('together')}</p>}
      <Disclosure className="account-usage-details" summary={text('details')}>
        {exactLine(text('available'), usage.available_microcredits, locale)}
        {exactLine(text('reserved'), usage.held_microcredits, locale)}
        {exactLine(text('total'), usage.balance_microcredits, locale)}
        {exactLine(text('planAvailable'), planAmount, locale)}
        {plans.map(({ key, plan }) => {
          const models = planModels(plan);
          return (
            <div className="account-usage-plan-detail" key={key}>
              <p>{typeof plan.title === 'string' && plan.title !== '' ? plan.title : text('currentPlan')}</p>
              {models.length > 0 && <p>{`${text('models')}${models.join(' · ')}`}</p>}
              <p>{`${text('expiresLine')}${formatAccountDate(plan.expires_at, locale) ?? '—'}`}</p>
            </div>
          );
        })}
        {held !== undefined && held > 0n && <p>{text('reservedNote')}</p>}
      </Disclosure>
    </section>
  );
}
